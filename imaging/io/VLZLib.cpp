// Compression stream classes over the system zlib.
#include "imaging/io/VLZLib.h"

#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstdlib>

namespace {
// Texts are indexed by 2 minus a zlib return code: Z_NEED_DICT (2) lands on slot 0, Z_OK (0) on
// the empty slot 2, and Z_VERSION_ERROR (-6) on slot 8.
const char16_t* const ZErrorTexts[10] = {u"need dictionary",
                                         u"stream end",
                                         u"",
                                         u"file error",
                                         u"stream error",
                                         u"data error",
                                         u"insufficient memory",
                                         u"buffer error",
                                         u"incompatible version",
                                         u""};

// A code above 2 or below -7 falls outside the table and gives an empty String. Example:
// Z_DATA_ERROR (-3) gives index 5, "data error".
String ZErrorText(int32_t Code) {
    const int32_t index = 2 - Code;
    return index >= 0 && index < 10 ? String(ZErrorTexts[index]) : String();
}

const char16_t* const InvalidOperation = u"Invalid ZStream operation!";

// zcDefault, and any value not listed, falls to Z_DEFAULT_COMPRESSION.
int ZLevel(TZCompressionLevel Level) {
    switch (Level) {
    case zcNone:
        return 0;
    case zcFastest:
        return 1;
    case zcMax:
        return 9;
    default:
        return Z_DEFAULT_COMPRESSION;
    }
}
} // namespace

// Only negative codes are errors; positive ones such as Z_STREAM_END or Z_NEED_DICT pass through
// for the caller to act on.
int32_t ZCompressCheck(int32_t Code) {
    if (Code < 0) throw EZCompressionError(ZErrorText(Code));
    return Code;
}

int32_t ZDecompressCheck(int32_t Code) {
    if (Code < 0) throw EZDecompressionError(ZErrorText(Code));
    return Code;
}

// The other stream's position is recorded here, so data is written or read from wherever that
// stream stood at construction. make_unique value-initialises the z_stream, so its allocator
// fields are null and zlib uses its own.
TCustomZStream::TCustomZStream(TStream& Stream)
    : FStream(Stream), FStreamPos(Stream.GetPosition()), FZStream(std::make_unique<z_stream>()),
      FBuffer(std::make_unique<uint8_t[]>(BufferSize)) {}

TCustomZStream::~TCustomZStream() = default;

void TCustomZStream::DoProgress() {
    if (OnProgress) OnProgress(this);
}

// Write, Finish and Read each call this before touching the other stream, because something else
// may have moved it between calls.
void TCustomZStream::RestoreStreamPosition() {
    if (FStream.GetPosition() != FStreamPos) FStream.SetPosition(FStreamPos);
}

// The output buffer is armed before deflateInit; deflate fills it and WriteBufferOut empties it
// into Dest.
TZCompressionStream::TZCompressionStream(TStream& Dest, TZCompressionLevel Level)
    : TCustomZStream(Dest) {
    FZStream->next_out = FBuffer.get();
    FZStream->avail_out = BufferSize;
    ZCompressCheck(deflateInit(FZStream.get(), ZLevel(Level)));
}

// deflateEnd runs only after Finish, so the last block and the stream's end are written before
// zlib's state is released.
TZCompressionStream::~TZCompressionStream() {
    if (!FFinished) {
        try {
            Finish();
        } catch (const std::exception&) {
            // A destructor cannot raise; callers that must know the outcome call Finish.
        }
    }
    deflateEnd(FZStream.get());
}

int32_t TZCompressionStream::Read(void*, int32_t) {
    throw EZCompressionError(InvalidOperation);
}

// FStreamPos moves to Dest's new position, so a later RestoreStreamPosition returns here rather
// than to the start.
void TZCompressionStream::WriteBufferOut(int32_t Count) {
    FStream.WriteBuffer(FBuffer.get(), Count);
    FZStream->next_out = FBuffer.get();
    FZStream->avail_out = BufferSize;
    FStreamPos = FStream.GetPosition();
    DoProgress();
}

// Input is handed to zlib without copying. The loop runs until deflate has taken all of it, and
// flushes each time the 64 KiB output buffer fills. Bytes that deflate holds back stay inside zlib
// until a later Write or Finish.
int32_t TZCompressionStream::Write(const void* Buffer, int32_t Count) {
    if (FFinished) throw EZCompressionError(InvalidOperation);
    if (Count <= 0) return 0;
    FZStream->next_in = static_cast<const Bytef*>(Buffer);
    FZStream->avail_in = static_cast<uInt>(Count);
    RestoreStreamPosition();
    while (FZStream->avail_in > 0) {
        ZCompressCheck(deflate(FZStream.get(), Z_NO_FLUSH));
        if (FZStream->avail_out == 0) WriteBufferOut(BufferSize);
    }
    return Count;
}

// Both arguments are ignored; total_in is the count of uncompressed bytes handed to Write.
int64_t TZCompressionStream::Seek(int64_t, TSeekOrigin) {
    return static_cast<int64_t>(FZStream->total_in);
}

// FFinished is set before the loop, so a throw inside it still leaves the stream finished and the
// destructor does not try again.
void TZCompressionStream::Finish() {
    if (FFinished) return;
    FFinished = true;
    FZStream->next_in = nullptr;
    FZStream->avail_in = 0;
    RestoreStreamPosition();
    // A pass that returns without Z_STREAM_END has filled the buffer's free space, so that space
    // is written out before zlib is called again.
    while (ZCompressCheck(deflate(FZStream.get(), Z_FINISH)) != Z_STREAM_END)
        WriteBufferOut(BufferSize - static_cast<int32_t>(FZStream->avail_out));
    // The last, partly filled buffer holds the stream's end and is written only when it holds any
    // bytes.
    if (FZStream->avail_out < static_cast<uInt>(BufferSize))
        WriteBufferOut(BufferSize - static_cast<int32_t>(FZStream->avail_out));
}

// FStartPos keeps the start of the compressed data for Seek(0, soBeginning). avail_in of 0 makes
// the first Read fill the buffer from Source.
TZDecompressionStream::TZDecompressionStream(TStream& Source)
    : TCustomZStream(Source), FStartPos(FStreamPos) {
    FZStream->next_in = FBuffer.get();
    FZStream->avail_in = 0;
    ZDecompressCheck(inflateInit(FZStream.get()));
}

TZDecompressionStream::~TZDecompressionStream() {
    inflateEnd(FZStream.get());
}

// inflate writes straight into the caller's buffer. The input buffer is refilled from Source each
// time zlib has used it up.
int32_t TZDecompressionStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) return 0;
    FZStream->next_out = static_cast<Bytef*>(Buffer);
    FZStream->avail_out = static_cast<uInt>(Count);
    RestoreStreamPosition();
    int32_t code = Z_OK;
    while (FZStream->avail_out > 0 && code != Z_STREAM_END) {
        if (FZStream->avail_in == 0) {
            const int32_t got = FStream.Read(FBuffer.get(), BufferSize);
            // Source has no more bytes, so the count inflated so far is returned, which may be 0.
            if (got <= 0) return Count - static_cast<int32_t>(FZStream->avail_out);
            FZStream->next_in = FBuffer.get();
            FZStream->avail_in = static_cast<uInt>(got);
            FStreamPos = FStream.GetPosition();
            DoProgress();
        }
        code = ZDecompressCheck(inflate(FZStream.get(), Z_NO_FLUSH));
        // Data that asks for a preset dictionary cannot be inflated here; inflating again would
        // only repeat the request.
        if (code == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(Z_NEED_DICT));
    }
    // Source is read in 64 KiB chunks, so bytes after the end mark may already sit in the buffer.
    // Source is moved back by that many so it stands right after the compressed data. Example: 100
    // unused bytes move Source back 100.
    if (code == Z_STREAM_END && FZStream->avail_in > 0) {
        FStream.SetPosition(FStream.GetPosition() - FZStream->avail_in);
        FStreamPos = FStream.GetPosition();
        FZStream->avail_in = 0;
    }
    return Count - static_cast<int32_t>(FZStream->avail_out);
}

int32_t TZDecompressionStream::Write(const void*, int32_t) {
    throw EZDecompressionError(InvalidOperation);
}

// A forward move is made by inflating bytes and dropping them, 8 KiB at a time.
void TZDecompressionStream::Skip(int64_t Count) {
    uint8_t scrap[8192];
    for (; Count > 0; Count -= std::min<int64_t>(Count, sizeof scrap))
        ReadBuffer(scrap, std::min<int64_t>(Count, sizeof scrap));
}

// position is the inflated byte count before the move. Example: at 1000, Seek(1500, soBeginning)
// skips 500, and Seek(800, soBeginning) raises, since the only way back is to 0.
int64_t TZDecompressionStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const auto position = static_cast<int64_t>(FZStream->total_out);
    if (Offset == 0 && Origin == soBeginning) {
        ZDecompressCheck(inflateReset(FZStream.get()));
        FZStream->next_in = FBuffer.get();
        FZStream->avail_in = 0;
        // Back to where the compressed data began, which need not be the start of Source.
        FStream.SetPosition(FStartPos);
        FStreamPos = FStartPos;
    } else if (Origin == soCurrent && Offset >= 0) {
        Skip(Offset);
    } else if (Origin == soBeginning && Offset > position) {
        Skip(Offset - position);
    } else if (Origin == soEnd && Offset == 0) {
        // Reads until Read returns 0, which leaves total_out at the inflated size.
        uint8_t scrap[8192];
        while (Read(scrap, sizeof scrap) > 0) {
        }
    } else {
        throw EZDecompressionError(InvalidOperation);
    }
    return static_cast<int64_t>(FZStream->total_out);
}

// One inflate state serves every block; Start resets it rather than making a new one.
TZMemoryInflater::TZMemoryInflater() : FZStream(std::make_unique<z_stream>()) {
    ZDecompressCheck(inflateInit(FZStream.get()));
}

TZMemoryInflater::~TZMemoryInflater() {
    inflateEnd(FZStream.get());
}

// inflateReset keeps zlib's allocated window. A negative Size counts as no input.
void TZMemoryInflater::Start(const uint8_t* Data, int32_t Size) {
    ZDecompressCheck(inflateReset(FZStream.get()));
    FZStream->next_in = Data;
    FZStream->avail_in = static_cast<uInt>(std::max(Size, 0));
    FEnded = false;
}

int32_t TZMemoryInflater::Read(uint8_t* Buffer, int32_t Count) {
    // FEnded keeps Read at 0 after the end mark until the next Start.
    if (Count <= 0 || FEnded) return 0;
    FZStream->next_out = Buffer;
    FZStream->avail_out = static_cast<uInt>(Count);
    // With its input used up zlib answers a buffer error: the data has ended.
    while (FZStream->avail_out > 0 && FZStream->avail_in > 0) {
        // Z_NEED_DICT is positive, so it passes ZDecompressCheck and is raised here instead.
        const int32_t code = ZDecompressCheck(inflate(FZStream.get(), Z_NO_FLUSH));
        if (code == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(Z_NEED_DICT));
        if (code == Z_STREAM_END) {
            FEnded = true;
            break;
        }
    }
    return Count - static_cast<int32_t>(FZStream->avail_out);
}

void ZDecompressBuffer(const void* InBuf, int32_t InBytes, void*& OutBuf, int32_t OutEstimate,
                       int32_t& OutBytes) {
    OutBuf = nullptr;
    OutBytes = 0;
    const int64_t in = std::max(InBytes, 0);
    // delta is the growth step: the input size rounded up to a multiple of 256, at least 256.
    // Example: 1000 input bytes give 1024; 0 bytes give 256.
    const int64_t delta = std::max<int64_t>((in + 255) / 256 * 256, 256);
    // Deflate cannot expand data more than 1032 times, so nothing valid exceeds that bound.
    const int64_t limit = std::min<int64_t>(
        OutEstimate > 0 ? int64_t{OutEstimate} + delta : in * 1032 + delta, INT32_MAX);
    // The block starts at the estimate, or at one step when there is none, and never above limit.
    // Example: with no estimate and 1000 input bytes it starts at 1024, with limit 1,033,024.
    int64_t size = std::min(OutEstimate > 0 ? int64_t{OutEstimate} : delta, limit);
    auto* out = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
    if (out == nullptr) throw EZDecompressionError(ZErrorText(Z_MEM_ERROR));
    // The stream lives on the stack, and every error path below ends it and frees out.
    z_stream z{};
    z.next_in = static_cast<const Bytef*>(InBuf);
    z.avail_in = static_cast<uInt>(in);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(size);
    try {
        ZDecompressCheck(inflateInit(&z));
    } catch (...) {
        std::free(out);
        throw;
    }
    try {
        for (;;) {
            const int32_t code = ZDecompressCheck(inflate(&z, Z_NO_FLUSH));
            if (code == Z_STREAM_END) break;
            if (code == Z_NEED_DICT) throw EZDecompressionError(ZErrorText(Z_NEED_DICT));
            if (z.avail_out > 0) continue; // input used up: the next call reports it
            // The block is full at limit while inflate still wants room, so the data is larger
            // than the bound allows.
            if (size >= limit)
                throw EZDecompressionError(u"Decompressed data exceed the expected size");
            size = std::min(size + delta, limit);
            auto* grown = static_cast<uint8_t*>(std::realloc(out, static_cast<size_t>(size)));
            if (grown == nullptr) throw EZDecompressionError(ZErrorText(Z_MEM_ERROR));
            out = grown;
            // realloc may move the block, so next_out is recomputed from total_out.
            z.next_out = out + z.total_out;
            z.avail_out = static_cast<uInt>(size - static_cast<int64_t>(z.total_out));
        }
        ZDecompressCheck(inflateEnd(&z));
    } catch (...) {
        inflateEnd(&z);
        std::free(out);
        throw;
    }
    const auto total = static_cast<int32_t>(z.total_out);
    // The block is shrunk to the inflated size. A size of 0 asks for 1 byte, so that a block still
    // comes back. If shrinking fails, the larger block is kept.
    if (auto* fitted = static_cast<uint8_t*>(std::realloc(out, std::max(total, 1)))) out = fitted;
    OutBuf = out;
    OutBytes = total;
}
