// VLV and ALL files through the I/O component: loading by name with and without a vector view,
// from streams, content detection, saving by extension, and damaged or implausible files.
#include "imaging/views/VLVect.h"

#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIOStream.h"
#include "tests/imaging/io/IOComponentSupport.h"
#include "tests/imaging/views/VectObjects.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using enum TVLPixelFormat;

// A red-filled object drawn with a 3-pixel pen.
TVLVObject MakeFilledObject(TVLVObjectKind Kind, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2,
                            TColor Pen) {
    TVLVObject object = MakeObject(Kind, X1, Y1, X2, Y2, 3, Pen);
    object.BrushColor = 0x0000FF;
    object.BrushStyle = bsSolid;
    return object;
}

TBytes SavedObjects(TVistrelVect& View) {
    TMemoryStream stream;
    View.SaveObjectsToStream(stream);
    return StreamBytes(stream);
}

TBytes SavedLayersAndObjects(TVistrelVect& View) {
    TMemoryStream stream;
    View.SaveLayersAndObjectsToStream(stream, -1);
    return StreamBytes(stream);
}

TBytes FileBytes(const std::string& Path) {
    std::ifstream in(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& Path, const TBytes& Bytes) {
    WriteFileBytes(Path, std::string(Bytes.begin(), Bytes.end()));
}

class VectFileIO : public ::testing::Test {
protected:
    void SetUp() override {
        BuildFileFormatRegistry();
        FillPicture(*View.GetVLBitmap(), 80, 60, vl24RGB);
        View.AddObject(MakeFilledObject(vlvkBox, 10, 8, 50, 30, 0xFF0000));
        View.AddObject(MakeFilledObject(vlvkLine, 20, 40, 95, 70, 0x008000));
        VlvBytes = SavedObjects(View);
        AllBytes = SavedLayersAndObjects(View);
        WriteBytes(Dir.File("page.vlv"), VlvBytes);
        WriteBytes(Dir.File("page.all"), AllBytes);
    }
    String Name(const std::string& File) const { return Wide(Dir.File(File)); }

    TScratch Dir;
    TVistrelVect View{nullptr};
    TBytes VlvBytes, AllBytes;
};

TEST_F(VectFileIO, WithoutAViewTheFileGivesTheRenderedPicture) {
    for (const char* file : {"page.vlv", "page.all"}) {
        SCOPED_TRACE(file);
        const bool vlv = std::string(file) == "page.vlv";
        TCountingIO alone;
        alone.IO.LoadFromFile(Name(file));
        EXPECT_FALSE(alone.IO.AbortingFlag);
        EXPECT_EQ(alone.TakeFinishes(), 1);
        EXPECT_EQ(alone.IO.IOParams().FileType, vlv ? ffVect : ffLayersObjects);

        TVistrelVect reference(nullptr);
        TVLBitmap page;
        if (vlv) {
            ASSERT_TRUE(reference.LoadObjectsFromFile(Name(file)));
            // The objects on an opaque white page the size of their extent.
            ASSERT_TRUE(page.Allocate(96, 71, vl24RGB));
            page.Fill(0xFFFFFF);
            reference.RenderObjectsToBitmap(&page, true, VLV_ALL);
        } else {
            ASSERT_TRUE(reference.LoadLayersAndObjectsFromFile(Name(file)));
            ASSERT_TRUE(reference.MergeAllLayers());
            reference.RenderObjectsToBitmap(reference.GetVLBitmap(), true, VLV_ALL);
            page.Assign(reference.GetVLBitmap());
        }
        EXPECT_EQ(alone.Bitmap().GetWidth(), page.GetWidth());
        EXPECT_EQ(alone.Bitmap().GetHeight(), page.GetHeight());
        EXPECT_EQ(PixelsRGBA(alone.Bitmap()), PixelsRGBA(page));
        // The box's inside is drawn.
        EXPECT_EQ(alone.Bitmap().GetPixelAsRGB(30, 20), (TVLRGB{0, 0, 255}));
    }
}

TEST_F(VectFileIO, AVectorViewGetsTheObjectsOverATransparentPage) {
    TVistrelVect other(nullptr);
    other.GetIO()->LoadFromFile(Name("page.vlv"));
    EXPECT_FALSE(other.GetIO()->AbortingFlag);
    EXPECT_EQ(other.GetIO()->IOParams().FileType, ffVect);
    EXPECT_EQ(other.ObjectsCount(), 2);
    TVLBitmap& image = *other.GetVLBitmap();
    ASSERT_EQ(image.GetWidth(), 96);
    ASSERT_EQ(image.GetHeight(), 71);
    ASSERT_TRUE(image.HasAlphaChannel());
    const TBytes pixels = PixelsRGBA(image);
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_EQ(TBytes(pixels.begin() + i, pixels.begin() + i + 4), (TBytes{255, 255, 255, 0}))
            << "pixel " << i / 4;

    TVistrelVect combined(nullptr);
    combined.GetIO()->LoadFromFile(Name("page.all"));
    EXPECT_FALSE(combined.GetIO()->AbortingFlag);
    EXPECT_EQ(combined.GetIO()->IOParams().FileType, ffLayersObjects);
    EXPECT_EQ(combined.ObjectsCount(), 2);
    EXPECT_EQ(combined.GetLayerCount(), View.GetLayerCount());
    EXPECT_EQ(PixelsRGBA(*combined.GetVLBitmap()), PixelsRGBA(*View.GetVLBitmap()));
}

TEST_F(VectFileIO, StreamsLoadOnlyIntoAVectorView) {
    for (const TBytes* bytes : {&VlvBytes, &AllBytes}) {
        TVistrelVect other(nullptr);
        TMemoryStream stream;
        stream.Write(bytes->data(), static_cast<int32_t>(bytes->size()));
        stream.SetPosition(0);
        other.GetIO()->LoadFromStream(stream);
        EXPECT_FALSE(other.GetIO()->AbortingFlag);
        EXPECT_EQ(other.ObjectsCount(), 2);

        TCountingIO alone;
        ASSERT_TRUE(alone.Bitmap().Allocate(5, 4, vl24RGB));
        stream.SetPosition(0);
        alone.IO.LoadFromStream(stream);
        EXPECT_EQ(alone.Bitmap().GetWidth(), 5);
        EXPECT_EQ(alone.IO.IOParams().FileType, bytes == &VlvBytes ? ffVect : ffLayersObjects);
    }
}

TEST_F(VectFileIO, DetectionFindsBothFormats) {
    TMemoryStream layers;
    View.SaveLayersToStream(layers, -1);
    TBytes wrongVersion = VlvBytes;
    wrongVersion[3] = 'R';
    const struct {
        const char* Name;
        TBytes Bytes;
        TVLFileFormatId Expected;
    } cases[] = {
        {"objects", VlvBytes, ffVect},
        {"layers and objects", AllBytes, ffLayersObjects},
        {"layers alone", StreamBytes(layers), ffLayers},
        {"version R", wrongVersion, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TMemoryStream stream;
        stream.Write(c.Bytes.data(), static_cast<int32_t>(c.Bytes.size()));
        stream.SetPosition(0);
        EXPECT_EQ(DetectStreamFormat(stream), c.Expected);
        EXPECT_EQ(stream.GetPosition(), 0);
    }
}

TEST_F(VectFileIO, SavingByExtensionNeedsAVectorView) {
    TCountingIO alone;
    FillPicture(alone.Bitmap(), 8, 6, vl24RGB);
    TVistrelView plain(nullptr);
    FillPicture(*plain.GetVLBitmap(), 8, 6, vl24RGB);
    for (const char* file : {"refused.vlv", "refused.all"}) {
        SCOPED_TRACE(file);
        alone.IO.SaveToFile(Name(file));
        EXPECT_TRUE(alone.IO.AbortingFlag);
        plain.GetIO()->SaveToFile(Name(file));
        EXPECT_TRUE(plain.GetIO()->AbortingFlag);
        EXPECT_FALSE(std::filesystem::exists(Dir.File(file)));
    }

    View.GetIO()->SaveToFile(Name("saved.vlv"));
    EXPECT_FALSE(View.GetIO()->AbortingFlag);
    EXPECT_EQ(View.GetIO()->IOParams().FileType, ffVect);
    EXPECT_EQ(FileBytes(Dir.File("saved.vlv")), VlvBytes);
    View.GetIO()->SaveToFile(Name("saved.all"));
    EXPECT_FALSE(View.GetIO()->AbortingFlag);
    EXPECT_EQ(View.GetIO()->IOParams().FileType, ffLayersObjects);
    EXPECT_EQ(FileBytes(Dir.File("saved.all")), AllBytes);

    TVistrelVect back(nullptr);
    ASSERT_TRUE(back.LoadObjectsFromFile(Name("saved.vlv")));
    EXPECT_EQ(SavedObjects(back), VlvBytes);
}

TEST_F(VectFileIO, DamagedOrImplausibleFilesAbortCleanly) {
    TVistrelVect far(nullptr);
    far.AddObject(MakeFilledObject(vlvkBox, 1000000000, 1000000000, 1000000010, 1000000010, 0));
    WriteBytes(Dir.File("far.vlv"), SavedObjects(far));
    WriteBytes(Dir.File("cut.vlv"),
               TBytes(VlvBytes.begin(), VlvBytes.begin() + VlvBytes.size() / 2));
    WriteBytes(Dir.File("cut.all"), TBytes(AllBytes.begin(), AllBytes.begin() + 40));
    for (const char* file : {"far.vlv", "cut.vlv", "cut.all"}) {
        SCOPED_TRACE(file);
        TCountingIO alone;
        alone.IO.LoadFromFile(Name(file));
        EXPECT_TRUE(alone.IO.AbortingFlag);
        EXPECT_EQ(alone.TakeFinishes(), 1);
        TVistrelVect view(nullptr);
        view.GetIO()->LoadFromFile(Name(file));
        EXPECT_TRUE(view.GetIO()->AbortingFlag);
        EXPECT_LE(int64_t{view.GetVLBitmap()->GetWidth()} * view.GetVLBitmap()->GetHeight(),
                  int64_t{1} << 28);
    }
}

} // namespace
