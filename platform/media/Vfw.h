// The AVI file calls the I/O component makes, by their video-for-windows names, over our own
// reader of the RIFF layout: the headers (avih, strh, strf with its palette, dmlh), the frame
// index (the OpenDML super index with its ix## chunks across AVIX parts, else idx1, else a walk
// of the movi lists), and a frame reader that hands out each frame as a packed DIB.
//
// Frames stored as DIB rows (BI_RGB at 1, 4, 8, 15, 16, 24 and 32 bits, BI_BITFIELDS) and under
// the YUV FourCCs the library draws are handed out as they are stored, after the header and
// colour table; other compressions need a decompressor installed for them
// (AVIInstallDecompressor), whose 24-bit rows are handed out instead. A stream of any other
// compression opens no frame reader.
//
// Every size and offset read from the file is bounded by its parent chunk and by the file
// before use; an index that points outside the movi data is dropped for the walk.
#pragma once

#include "platform/gfx/Gdi.h"
#include "platform/ui/Ole.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct TAVIFileObject;
struct TAVIStreamObject;
struct TAVIGetFrameObject;
using PAVIFILE = TAVIFileObject*;
using PAVISTREAM = TAVIStreamObject*;
using PGETFRAME = TAVIGetFrameObject*;
using LONG = int32_t;
using UINT = uint32_t;

constexpr DWORD mmioFOURCC(char A, char B, char C, char D) {
    return static_cast<DWORD>(static_cast<uint8_t>(A)) |
           static_cast<DWORD>(static_cast<uint8_t>(B)) << 8 |
           static_cast<DWORD>(static_cast<uint8_t>(C)) << 16 |
           static_cast<DWORD>(static_cast<uint8_t>(D)) << 24;
}

constexpr DWORD streamtypeVIDEO = mmioFOURCC('v', 'i', 'd', 's');
constexpr UINT OF_READ = 0;

constexpr HRESULT AVIERR_UNSUPPORTED = MakeResult(0x80044065);
constexpr HRESULT AVIERR_BADFORMAT = MakeResult(0x80044066);
constexpr HRESULT AVIERR_MEMORY = MakeResult(0x80044067);
constexpr HRESULT AVIERR_INTERNAL = MakeResult(0x80044068);
constexpr HRESULT AVIERR_BADPARAM = MakeResult(0x8004406A);
constexpr HRESULT AVIERR_FILEOPEN = MakeResult(0x8004406F);
constexpr HRESULT AVIERR_NODATA = MakeResult(0x80044073);

// The stream information record (204 bytes).
struct AVISTREAMINFOW {
    DWORD fccType = 0;
    DWORD fccHandler = 0;
    DWORD dwFlags = 0;
    DWORD dwCaps = 0;
    uint16_t wPriority = 0;
    uint16_t wLanguage = 0;
    DWORD dwScale = 0;
    DWORD dwRate = 0;
    DWORD dwStart = 0;
    // Frames of the stream that the index lists (at most the count the headers declare).
    DWORD dwLength = 0;
    DWORD dwInitialFrames = 0;
    DWORD dwSuggestedBufferSize = 0;
    DWORD dwQuality = 0;
    DWORD dwSampleSize = 0;
    RECT rcFrame;
    DWORD dwEditCount = 0;
    DWORD dwFormatChangeCount = 0;
    char16_t szName[64] = {};
};
static_assert(sizeof(AVISTREAMINFOW) == 204);

/// Decodes one compressed frame of Size bytes into a Width x Height picture: Rows receives
/// Height bottom-up rows of 24-bit blue-green-red pixels, each padded to 4 bytes (a DIB's
/// rows). False when the data is not a picture of exactly that size.
using TAVIFrameDecompressor = bool (*)(const uint8_t* Data, size_t Size, int32_t Width,
                                       int32_t Height, std::vector<uint8_t>& Rows);

// Makes Decompressor the one for frames of the FourCC Compression (compared without regard to
// letter case); nil removes it. Called at start-up and shut-down, before and after any file is
// read: the table is not locked.
void AVIInstallDecompressor(DWORD Compression, TAVIFrameDecompressor Decompressor);

// The library's start-up and shut-down, counted: files open only between the first AVIFileInit
// and the AVIFileExit that balances it.
void AVIFileInit();
void AVIFileExit();

// Opens FileName (UTF-16) for reading (Mode OF_READ; Handler must be nil). AVIERR_FILEOPEN when
// the file cannot be opened, AVIERR_BADFORMAT when it is no RIFF "AVI " file, AVIERR_INTERNAL
// before AVIFileInit.
HRESULT AVIFileOpenW(PAVIFILE* File, const char16_t* FileName, UINT Mode, const void* Handler);
// The Param-th stream (from 0) of Type, or of any type when Type is 0; AVIERR_NODATA when there
// is none.
HRESULT AVIFileGetStream(PAVIFILE File, PAVISTREAM* Stream, DWORD Type, LONG Param);
// Copies at most Size bytes of the stream's information into Info.
HRESULT AVIStreamInfo(PAVISTREAM Stream, AVISTREAMINFOW* Info, LONG Size);
// A frame reader of the stream; nil when its format cannot be handed out as DIBs. Wanted must be
// nil (the format the reader chooses): no conversion to another format is offered.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM Stream, const BITMAPINFOHEADER* Wanted);
/// The packed DIB of frame Position, owned by the reader and valid until its next call or its
/// close; nil for a position outside the stream or a frame that cannot be read or decoded. A
/// frame listed with no data repeats the last earlier frame that has some.
void* AVIStreamGetFrame(PGETFRAME GetFrame, LONG Position);
// Bytes of the DIB the last AVIStreamGetFrame of GetFrame returned; 0 after a nil.
size_t AVIStreamGetFrameSize(PGETFRAME GetFrame);
HRESULT AVIStreamGetFrameClose(PGETFRAME GetFrame);
// Each handle is released once; the file's data lives until its last stream is released too.
// Both answer the handle's references left (0).
ULONG AVIStreamRelease(PAVISTREAM Stream);
ULONG AVIFileRelease(PAVIFILE File);
