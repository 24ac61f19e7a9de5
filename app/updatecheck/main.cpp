// The program "updatecheck": looks for a later build of the viewer, as UpdateCheck.h describes.
#include "app/updatecheck/UpdateCheck.h"

#include "imaging/io/VistrelIOURL.h"

int main(int argc, char** argv) {
    std::vector<String> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(StrFromUtf8(argv[i]));
    const int32_t result = CheckForUpdate(args, DesktopUpdateCheckActions());
    UnloadWinInet();
    return result;
}
