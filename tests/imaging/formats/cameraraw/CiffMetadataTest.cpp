// The CIFF metadata reader on files made by make_ciff_fixtures.py: texts, image size and maker
// note as the script's expectation files list them, the smallest embedded JPEG equal to djpeg's
// picture of it, and looping, deep, hostile and damaged heaps ending cleanly.
#include "imaging/core/VLBitmap.h"
#include "imaging/core/VLStreams.h"
#include "imaging/formats/cameraraw/VLCiffMetadata.h"
#include "imaging/io/VLIOParams.h"
#include "tests/ExternalTool.h"
#include "tests/imaging/core/FuzzBuffers.h"
#include "tests/imaging/formats/cameraraw/RawTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using raw_test::ReadFile;
using raw_test::TBytes;
using enum TVLPixelFormat;

// "-" stands for no bytes.
TBytes FromHex(const std::string& Hex) {
    TBytes bytes;
    if (Hex == "-") return bytes;
    for (size_t i = 0; i + 1 < Hex.size(); i += 2)
        bytes.push_back(static_cast<uint8_t>(std::stoi(Hex.substr(i, 2), nullptr, 16)));
    return bytes;
}

std::string TextFromHex(const std::string& Hex) {
    const TBytes bytes = FromHex(Hex);
    return std::string(bytes.begin(), bytes.end());
}

struct TNote {
    uint16_t Tag = 0;
    uint32_t Count = 0;
    TBytes Data;
};

// One .expect file: the fields the read must leave; those it does not name keep the preset.
struct TExpect {
    std::map<std::string, std::string> Texts;
    bool HasSize = false;
    int32_t X = 0, Y = 0;
    // "preset", "empty" or the name of the JPEG it must equal.
    std::string Thumbnail = "preset";
    bool NotePreset = true;
    std::vector<TNote> Notes;
};

TExpect ReadExpect(const std::filesystem::path& Path) {
    TExpect e;
    std::ifstream in(Path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        fields >> key;
        if (key == "size") {
            e.HasSize = true;
            fields >> e.X >> e.Y;
        } else if (key == "thumbnail") {
            fields >> e.Thumbnail;
        } else if (key == "makernote") {
            e.NotePreset = false;
        } else if (key == "note") {
            TNote note;
            std::string hex;
            fields >> note.Tag >> note.Count >> hex;
            note.Data = FromHex(hex);
            e.Notes.push_back(note);
        } else if (!key.empty()) {
            std::string hex;
            fields >> hex;
            e.Texts[key] = TextFromHex(hex);
        }
    }
    return e;
}

const char* const PresetText = "preset";
constexpr int32_t PresetSize = -7;
const TBytes PresetNote = {1, 0, 9, 0, 3, 0, 1, 0, 0, 0, 0x34, 0x12, 0, 0};

// A record as a reader finds it before the CIFF read: every field the read may set holds a
// value of its own, the thumbnail a small picture, the maker note one entry.
std::unique_ptr<TIOParamsVals> PresetParams() {
    auto params = std::make_unique<TIOParamsVals>();
    params->ExifImageDescription = params->ExifMake = params->ExifModel = params->ExifSoftware =
        PresetText;
    params->ExifPixelXDimension = params->ExifPixelYDimension = PresetSize;
    params->ExifThumbnail = std::make_unique<TVLBitmap>();
    params->ExifThumbnail->Allocate(3, 2, vl24RGB);
    for (int32_t y = 0; y < 2; ++y)
        std::memset(params->ExifThumbnail->GetScanline(y), 0x5A + y, 9);
    params->ExifMakerNote.Data().WriteBuffer(PresetNote.data(), PresetNote.size());
    params->ExifMakerNote.ReadDirectory();
    return params;
}

void Read(const TBytes& Data, TIOParamsVals& Params) {
    TVLMemStream stream(const_cast<uint8_t*>(Data.data()), static_cast<int64_t>(Data.size()));
    read_ciff_metadata(stream, Params);
}

TBytes MakerNoteBytes(TIOParamsVals& Params) {
    TMemoryStream& data = Params.ExifMakerNote.Data();
    const auto* bytes = static_cast<const uint8_t*>(data.Memory());
    return bytes == nullptr ? TBytes() : TBytes(bytes, bytes + data.GetSize());
}

// The thumbnail's pixels as PPM-ordered bytes (red, green, blue), row after row.
TBytes ThumbnailRGB(TVLBitmap& Bitmap) {
    TBytes rgb;
    for (int32_t y = 0; y < Bitmap.GetHeight(); ++y) {
        const uint8_t* row = Bitmap.GetScanline(y);
        for (int32_t x = 0; x < Bitmap.GetWidth(); ++x)
            rgb.insert(rgb.end(), {row[3 * x + 2], row[3 * x + 1], row[3 * x]});
    }
    return rgb;
}

// A memory stream whose reads starting inside [FailFrom, FailTo) raise, as a failing disk does.
class TFailingStream : public TStream {
public:
    TFailingStream(TBytes& Data, int64_t FailFrom, int64_t FailTo)
        : FMemory(Data.data(), static_cast<int64_t>(Data.size())), FFrom(FailFrom), FTo(FailTo) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        const int64_t at = FMemory.GetPosition();
        if (at >= FFrom && at < FTo) throw EReadError(u"read error");
        return FMemory.Read(Buffer, Count);
    }
    int32_t Write(const void*, int32_t) override { return 0; }
    int64_t Seek(int64_t Offset, TSeekOrigin Origin) override {
        return FMemory.Seek(Offset, Origin);
    }

private:
    TVLMemStream FMemory;
    int64_t FFrom, FTo;
};

class CiffMetadata : public raw_test::TFixtureSuite<CiffMetadata> {
public:
    static constexpr const char* Script = "make_ciff_fixtures.py";
    static constexpr const char* Stem = "ciff";
    static bool ToolsPresent() { return ToolExists("cjpeg") && ToolExists("djpeg"); }

protected:
    void SetUp() override {
        if (!Made) SV_SKIP_WITHOUT_REFERENCE("python3, cjpeg and djpeg make the CIFF fixtures");
    }

    static std::vector<std::string> Cases() {
        std::vector<std::string> names;
        std::ifstream in(*Dir / "cases.txt");
        std::string name;
        while (in >> name)
            names.push_back(name);
        return names;
    }

    // djpeg's picture of a fixture JPEG: width, height and the RGB bytes.
    static void Decoded(const std::string& Jpeg, int32_t& Width, int32_t& Height, TBytes& Rgb) {
        std::string ppm;
        ASSERT_TRUE(RunTool("djpeg -pnm '" + (*Dir / Jpeg).string() + "'", ppm));
        std::istringstream header(ppm);
        std::string magic;
        int32_t maxValue = 0;
        header >> magic >> Width >> Height >> maxValue;
        ASSERT_EQ(magic, "P6");
        const size_t size = size_t(Width) * Height * 3;
        ASSERT_GE(ppm.size(), size);
        Rgb.assign(ppm.end() - static_cast<std::ptrdiff_t>(size), ppm.end());
    }

    static void CheckThumbnail(const TExpect& E, TIOParamsVals& Params) {
        ASSERT_NE(Params.ExifThumbnail, nullptr);
        TVLBitmap& thumbnail = *Params.ExifThumbnail;
        if (E.Thumbnail == "empty") {
            EXPECT_TRUE(thumbnail.IsEmpty());
            return;
        }
        if (E.Thumbnail == "preset") {
            ASSERT_EQ(thumbnail.GetWidth(), 3);
            ASSERT_EQ(thumbnail.GetHeight(), 2);
            EXPECT_EQ(thumbnail.GetScanline(1)[8], 0x5B);
            return;
        }
        int32_t width = 0, height = 0;
        TBytes rgb;
        Decoded(E.Thumbnail, width, height, rgb);
        ASSERT_EQ(thumbnail.GetWidth(), width);
        ASSERT_EQ(thumbnail.GetHeight(), height);
        ASSERT_EQ(thumbnail.GetPixelFormat(), vl24RGB);
        EXPECT_EQ(ThumbnailRGB(thumbnail), rgb);
    }

    static void CheckMakerNote(const TExpect& E, TIOParamsVals& Params) {
        const TBytes bytes = MakerNoteBytes(Params);
        if (E.NotePreset) {
            EXPECT_EQ(bytes, PresetNote);
            return;
        }
        const TVLTagsHandler& note = Params.ExifMakerNote;
        ASSERT_EQ(note.GetEntryCount(), E.Notes.size());
        for (size_t i = 0; i < E.Notes.size(); ++i) {
            SCOPED_TRACE("entry " + std::to_string(i));
            const TVLTagEntry& entry = note.GetEntry(static_cast<int32_t>(i));
            EXPECT_EQ(entry.Tag, E.Notes[i].Tag);
            EXPECT_EQ(entry.FieldType, 3);
            ASSERT_EQ(entry.Count, E.Notes[i].Count);
            ASSERT_LE(size_t(entry.ValueOrOffset) + 2 * entry.Count, bytes.size());
            EXPECT_EQ(TBytes(bytes.begin() + entry.ValueOrOffset,
                             bytes.begin() + entry.ValueOrOffset + 2 * entry.Count),
                      E.Notes[i].Data);
        }
    }
};

// Every fixture against its expectation file: the preview chosen, texts, size and maker note,
// and what the read must leave as it was.
TEST_F(CiffMetadata, FixturesGiveTheirExpectedFields) {
    const std::vector<std::string> cases = Cases();
    ASSERT_GE(cases.size(), 10u);
    for (const std::string& name : cases) {
        SCOPED_TRACE(name);
        const TExpect e = ReadExpect(*Dir / (name + ".expect"));
        const std::unique_ptr<TIOParamsVals> params = PresetParams();
        Read(ReadFile(*Dir / (name + ".crw")), *params);
        auto text = [&](const std::string& Key) {
            const auto found = e.Texts.find(Key);
            return found == e.Texts.end() ? std::string(PresetText) : found->second;
        };
        EXPECT_EQ(params->ExifImageDescription, text("description"));
        EXPECT_EQ(params->ExifMake, text("make"));
        EXPECT_EQ(params->ExifModel, text("model"));
        EXPECT_EQ(params->ExifSoftware, text("software"));
        EXPECT_EQ(params->ExifPixelXDimension, e.HasSize ? e.X : PresetSize);
        EXPECT_EQ(params->ExifPixelYDimension, e.HasSize ? e.Y : PresetSize);
        CheckThumbnail(e, *params);
        CheckMakerNote(e, *params);
    }
}

// A record without a thumbnail gets one, empty, from a file without a JPEG.
TEST_F(CiffMetadata, MissingThumbnailIsCreatedEmpty) {
    TIOParamsVals params;
    Read(ReadFile(*Dir / "no_jpeg.crw"), params);
    ASSERT_NE(params.ExifThumbnail, nullptr);
    EXPECT_TRUE(params.ExifThumbnail->IsEmpty());
}

// A preview whose second half cannot be read (every read that starts there raises: the headers
// read, the JPEG reader's second 64 KiB buffer does not) leaves no partly decoded picture.
TEST_F(CiffMetadata, PreviewThatFailsHalfWayLeavesTheThumbnailEmpty) {
    TBytes data = ReadFile(*Dir / "large_preview.crw");
    const uint8_t soi[] = {0xFF, 0xD8, 0xFF};
    const auto jpeg = std::search(data.begin(), data.end(), soi, soi + 3) - data.begin();
    const int64_t jpegSize = static_cast<int64_t>(ReadFile(*Dir / "noisy.jpg").size());
    ASSERT_GT(jpegSize, 65536);
    TFailingStream stream(data, jpeg + jpegSize / 2, jpeg + jpegSize);
    const std::unique_ptr<TIOParamsVals> params = PresetParams();
    read_ciff_metadata(stream, *params);
    ASSERT_NE(params->ExifThumbnail, nullptr);
    EXPECT_TRUE(params->ExifThumbnail->IsEmpty());
}

// Truncations, changed bytes and random buffers of a file with texts, maker-note records, a
// nested heap and two JPEGs end without a fault (AddressSanitizer watches every read).
TEST_F(CiffMetadata, DamagedFilesEndCleanly) {
    const TBytes sample = ReadFile(*Dir / "smallest_first.crw");
    ASSERT_FALSE(sample.empty());
    FuzzParser(
        sample,
        [](const uint8_t* Data, int32_t Length) {
            TVLMemStream stream(const_cast<uint8_t*>(Data), Length);
            TIOParamsVals params;
            read_ciff_metadata(stream, params);
        },
        1500);
}

} // namespace
