// Process-wide settings of the I/O unit and its start-up and shut-down.
#include "imaging/io/VistrelIOUnit.h"

#include "imaging/formats/VLCCITT.h"
#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VLGifLZW.h"
#include "imaging/io/VLJpeg2000.h"
#include "imaging/io/VLTiffLZW.h"
#include "imaging/io/VLTwain.h"
#include "imaging/io/VLWia.h"
#include "imaging/io/VistrelIOMedia.h"
#include "imaging/io/VistrelIOURL.h"
#include "platform/media/Vfw.h"

bool BufferedStreamRelative = false;
int32_t MetafileSizeLimit = 8000;
int64_t URLSizeLimit = int64_t{1} << 30;
int32_t URLStallLimit = 60000;

void InitializeVistrelIOUnit() {
    // The tables the unit's codecs decode with are started here too, so that a program that
    // starts this unit without the library's start-up does not decode fax pages and YCbCr
    // JPEG 2000 pictures with empty tables.
    BuildCCITTDecodeTrees();
    InitializeJpeg2000Unit();
    DefaultGifLZWDecompress = GifLZWDecode;
    DefaultGifLZWCompress = GifLZWEncode;
    DefaultTiffLZWDecompress = TiffLZWDecode;
    DefaultTiffLZWCompress = TiffLZWEncode;
    DefaultTempFolder.clear();
    BuildFileFormatRegistry();
    AVIFileInitialized = false;
    // The AVI frame reader decodes Motion-JPEG frames through the JPEG adapter.
    InstallMotionJPEGDecompressor();
    LoadWinInet();
    ColorConversionHook = ConvertColorSpaceRow;
    UseICCProfiles = false;
    QuantizerMethod = -1;
    QuantizerQuality = -1;
    BufferedStreamRelative = false;
    CMYKColorManagement = true;
    FreeCMYKTransforms();
    MetafileSizeLimit = 8000;
    URLSizeLimit = int64_t{1} << 30;
    URLStallLimit = 60000;
    TwainLogFileName.clear();
}

void FinalizeVistrelIOUnit() {
    FreeCMYKTransforms();
    FreeFileFormatRegistry();
    if (AVIFileInitialized) {
        AVIFileExit();
        AVIFileInitialized = false;
    }
    RemoveMotionJPEGDecompressor();
    UnloadWinInet();
    CloseTwainLog();
}

// The JPEG 2000 tables and the CCITT decoding trees serve the codecs the I/O unit's registry
// calls, and the device manager the I/O component makes, so registering the unit registers them
// at their own slots as well (the CCITT slot frees the trees at the library's shut-down).
void RegisterVistrelIOUnit() {
    RegisterJpeg2000Unit();
    RegisterCCITTUnit();
    RegisterVLWiaUnit();
    RegisterLibraryUnit(TLibraryUnit::VistrelIO, InitializeVistrelIOUnit, FinalizeVistrelIOUnit);
}
