#include "imaging/views/VLVect.h"
