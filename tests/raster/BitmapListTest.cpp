// The bitmap list: its items streamed as their bitmaps' data, copies on assignment, and the
// list error for a bad index.
#include "RasterTesting.h"

#include "raster/RasterImage.h"

#include "platform/rtl/Classes.h"

using namespace raster;

namespace {

// A bitmap of the given size whose pixels depend on their place and on Seed.
void Fill(TBitmap32& Bitmap, int32_t Width, int32_t Height, uint32_t Seed) {
    Bitmap.SetSize(Width, Height);
    for (int32_t y = 0; y < Height; ++y)
        for (int32_t x = 0; x < Width; ++x)
            Bitmap.SetPixel(x, y, (Seed * 0x9E3779B1u) ^ static_cast<uint32_t>(x * 131 + y * 7919));
}

bool SamePixels(const TBitmap32& A, const TBitmap32& B) {
    // Bitmaps of different sizes never count as equal; otherwise every pixel is compared.
    if (A.Width() != B.Width() || A.Height() != B.Height()) return false;
    for (int32_t y = 0; y < A.Height(); ++y)
        for (int32_t x = 0; x < A.Width(); ++x)
            if (A.GetPixel(x, y) != B.GetPixel(x, y)) return false;
    return true;
}

// A list of three bitmaps of different sizes.
void FillList(TBitmap32List& List) {
    const int32_t sizes[3][2] = {{5, 3}, {1, 1}, {16, 9}};
    for (uint32_t i = 0; i < 3; ++i)
        Fill(List.Bitmaps().Add()->Bitmap(), sizes[i][0], sizes[i][1], i + 1);
}

class BitmapList : public RasterTest {};

TEST_F(BitmapList, ItemsStreamedAsDataReadBackEqual) {
    TBitmap32List source(nullptr);
    FillList(source);
    TMemoryStream stream;
    for (int32_t i = 0; i < source.Bitmaps().Count(); ++i)
        source.GetBitmap(i)->WriteData(stream);
    stream.SetPosition(0);
    TBitmap32List read(nullptr);
    for (int32_t i = 0; i < 3; ++i)
        read.Bitmaps().Add()->Bitmap().ReadData(stream);
    ASSERT_EQ(read.Bitmaps().Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(SamePixels(*read.GetBitmap(i), *source.GetBitmap(i)));
    }
    EXPECT_EQ(read.Bitmaps().GetOwner(), &read);
}

TEST_F(BitmapList, SetBitmapCopies) {
    TBitmap32List list(nullptr);
    FillList(list);
    TBitmap32 picture;
    Fill(picture, 4, 6, 9);
    // SetBitmap copies the picture, so later changes to the picture's pixel or size leave the item
    // at 4 by 6 with its first pixels.
    list.SetBitmap(1, &picture);
    picture.SetPixel(0, 0, 0x12345678);
    picture.SetSize(2, 2);
    EXPECT_EQ(list.GetBitmap(1)->Width(), 4);
    EXPECT_EQ(list.GetBitmap(1)->Height(), 6);
    TBitmap32 expected;
    Fill(expected, 4, 6, 9);
    EXPECT_TRUE(SamePixels(*list.GetBitmap(1), expected));
    // Through the typed items as well: one item assigned into another copies its bitmap.
    list.Bitmaps().SetItem(0, list.Bitmaps().GetItem(1));
    EXPECT_TRUE(SamePixels(*list.GetBitmap(0), expected));
    EXPECT_NE(list.GetBitmap(0), list.GetBitmap(1));
}

TEST_F(BitmapList, WritingBitmapsCopiesTheCollection) {
    TBitmap32List source(nullptr);
    FillList(source);
    TBitmap32List target(nullptr);
    target.Bitmaps().Add();
    TBitmap32Collection* owned = &target.Bitmaps();
    // The target keeps its own collection object. Its one item is replaced by copies of the
    // source's three.
    target.SetBitmap32Collection(&source.Bitmaps());
    EXPECT_EQ(&target.Bitmaps(), owned);
    ASSERT_EQ(target.Bitmaps().Count(), 3);
    for (int32_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_NE(target.GetBitmap(i), source.GetBitmap(i));
        EXPECT_TRUE(SamePixels(*target.GetBitmap(i), *source.GetBitmap(i)));
    }
    // A change to the source bitmap must not reach the copy.
    source.GetBitmap(2)->SetPixel(0, 0, 0);
    EXPECT_FALSE(SamePixels(*target.GetBitmap(2), *source.GetBitmap(2)));
}

TEST_F(BitmapList, BadIndexRaisesTheListError) {
    TBitmap32List list(nullptr);
    FillList(list);
    TBitmap32 picture;
    // Index 3 is one past the last item and -1 is below the first; both raise EListError, and the
    // message names the index.
    for (int32_t index : {3, -1}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(list.GetBitmap(index), EListError);
        EXPECT_THROW(list.SetBitmap(index, &picture), EListError);
        EXPECT_THROW(list.Bitmaps().GetItem(index), EListError);
    }
    try {
        list.GetBitmap(3);
    } catch (const EListError& e) {
        EXPECT_EQ(e.Message(), u"List index out of bounds (3)");
    }
}

TEST_F(BitmapList, ItemIntoAnotherKindFails) {
    TBitmap32List list(nullptr);
    list.Bitmaps().Add();
    TCollection plain(CollectionItemClassOf<TCollectionItem>());
    TCollectionItem* other = plain.Add();
    // Assigning between items of different classes throws EConvertError in both directions.
    EXPECT_THROW(other->Assign(list.Bitmaps().GetItem(0)), EConvertError);
    EXPECT_THROW(list.Bitmaps().GetItem(0)->Assign(other), EConvertError);
}

} // namespace
