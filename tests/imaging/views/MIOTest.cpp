// The multi-image I/O component: parameter records in step with the attached view, acquired
// images inserted into it, and the progress relays.
#include "imaging/views/VLMIO.h"

#include "imaging/io/VLWia.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLMView.h"
#include "platform/rtl/SysUtils.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Inserts at 0, 1, ..., Count-1, so every insert appends and the view ends with Count entries. No
// owner is given, so only the returned pointer frees the view.
std::unique_ptr<TVistrelMView> ViewWithImages(int32_t Count) {
    auto view = std::make_unique<TVistrelMView>(nullptr);
    for (int32_t i = 0; i < Count; ++i)
        view->InsertImage(i);
    return view;
}

// Only the size and format are set and no pixel is written; the tests here look at counts,
// positions and sizes alone.
std::unique_ptr<TVLBitmap> SolidBitmap(int32_t Width, int32_t Height) {
    auto bitmap = std::make_unique<TVLBitmap>();
    bitmap->Allocate(Width, Height, TVLPixelFormat::vl24RGB);
    return bitmap;
}

// Five images give five records. Inserting at 2 adds a new record at 2 that takes JpegQuality 42
// from the record that held 2, and that record moves to 3.
TEST(MultiImageIO, AttachingCreatesOneRecordPerImageAndInsertsFollowTheView) {
    auto view = ViewWithImages(5);
    TVistrelMIO mio(nullptr);
    mio.SetAttachedMView(view.get());
    ASSERT_EQ(mio.ParamsCount(), 5);
    mio.Params(2)->JpegQuality = 42;
    TIOParamsVals* oldSecond = mio.Params(2);
    view->InsertImage(2);
    ASSERT_EQ(mio.ParamsCount(), 6);
    EXPECT_NE(mio.Params(2), oldSecond);
    EXPECT_EQ(mio.Params(2)->JpegQuality, 42) << "encoding options of the entry that was at 2";
    EXPECT_EQ(mio.Params(3), oldSecond);
    // Beyond the end: appended, with the options of the last entry.
    mio.Params(5)->JpegQuality = 17;
    // The view holds 6 images, so index 99 appends as index 6 and copies JpegQuality 17 from
    // record 5. Params gives null for 7, which equals the count, and for -1.
    view->InsertImage(99);
    ASSERT_EQ(mio.ParamsCount(), 7);
    EXPECT_EQ(mio.Params(6)->JpegQuality, 17);
    EXPECT_EQ(mio.Params(7), nullptr);
    EXPECT_EQ(mio.Params(-1), nullptr);
}

// Records are compared by pointer, so each check shows the same record was moved rather than a new
// one made.
TEST(MultiImageIO, DeletesMovesAndExchangesFollowTheView) {
    auto view = ViewWithImages(4);
    TVistrelMIO mio(nullptr);
    mio.SetAttachedMView(view.get());
    std::vector<TIOParamsVals*> entries;
    for (int32_t i = 0; i < 4; ++i)
        entries.push_back(mio.Params(i));
    // [e0, e1, e2, e3] becomes [e1, e2, e3].
    view->DeleteImage(0);
    ASSERT_EQ(mio.ParamsCount(), 3);
    EXPECT_EQ(mio.Params(0), entries[1]);
    // Moving 0 to 2 gives [e2, e3, e1]; exchanging 0 and 2 then gives [e1, e3, e2].
    view->MoveImage(0, 2);
    EXPECT_EQ(mio.Params(2), entries[1]);
    EXPECT_EQ(mio.Params(0), entries[2]);
    view->ExchangeImages(0, 2);
    EXPECT_EQ(mio.Params(0), entries[1]);
    EXPECT_EQ(mio.Params(2), entries[2]);
    // The list operations' own index rules.
    mio.MoveParams(0, 99);
    EXPECT_EQ(mio.Params(2), entries[1]);
    mio.MoveParams(-1, 0);
    mio.MoveParams(1, -1);
    mio.DeleteParams(7);
    EXPECT_EQ(mio.ParamsCount(), 3);
}

TEST(MultiImageIO, FreeingTheViewDetaches) {
    auto view = ViewWithImages(2);
    TVistrelMIO mio(nullptr);
    mio.SetAttachedMView(view.get());
    // Destroying the view removes its images one at a time, and each removal takes its record with
    // it.
    view.reset();
    EXPECT_EQ(mio.AttachedMView(), nullptr);
    EXPECT_EQ(mio.ParamsCount(), 0) << "the view deletes its images as it goes";
    auto bitmap = SolidBitmap(4, 4);
    TIOParamsVals* params = nullptr;
    // With no view attached, DoAcquireBitmap leaves the out-parameter null.
    mio.DoAcquireBitmap(*bitmap, params);
    EXPECT_EQ(params, nullptr) << "without a view nothing is added";
}

TEST(MultiImageIO, OnlyMultiImageViewsCanBeAttached) {
    TVistrelView single(nullptr);
    TVistrelMIO mio(nullptr);
    // A single-image view fails the cast, and the throw leaves the component unattached.
    EXPECT_THROW(mio.SetAttachedMView(&single), EInvalidCast);
    EXPECT_EQ(mio.AttachedMView(), nullptr);
    auto view = ViewWithImages(1);
    mio.SetAttachedMView(view.get());
    // Passing nullptr detaches, so the later insert adds no record and the count stays 1.
    mio.SetAttachedMView(nullptr);
    view->InsertImage(0);
    EXPECT_EQ(mio.ParamsCount(), 1) << "a detached component no longer follows the view";
}

TEST(MultiImageIO, AcquiredImagesGoToTheAcquirePositionWithTheirDelay) {
    auto view = ViewWithImages(0);
    // The view's own component is used, so acquisitions insert into this view.
    TVistrelMIO& mio = *view->GetMIO();
    std::vector<int32_t> after;
    mio.OnAfterAcquireBitmap = [&](TObject*, int32_t Index) { after.push_back(Index); };
    for (int32_t i = 0; i < 3; ++i) {
        auto bitmap = SolidBitmap(10 + i, 8);
        TIOParamsVals* params = nullptr;
        // Each acquisition inserts at AcquirePosition, advances it by one and hands back the
        // record at the index just filled.
        mio.DoAcquireBitmap(*bitmap, params);
        EXPECT_EQ(params, mio.Params(i));
    }
    ASSERT_EQ(view->ImageCount(), 3);
    EXPECT_EQ(after, (std::vector<int32_t>{0, 1, 2}));
    for (int32_t i = 0; i < 3; ++i) {
        // Every acquired image gets a delay of 100. A bitmap taken with GetImageBitmap is handed
        // back through ReleaseBitmap once it has been read.
        EXPECT_EQ(view->ImageDelayTime(i), 100);
        TVLBitmap* stored = view->GetImageBitmap(i);
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(stored->GetWidth(), 10 + i);
        view->ImageStore().ReleaseBitmap(stored, false);
    }
    for (int32_t i = 2; i >= 0; --i)
        view->DeleteImage(i);
    auto bitmap = SolidBitmap(6, 6);
    TIOParamsVals* params = nullptr;
    // AcquirePosition is still 3 but the view is empty, so the image goes to 0 and the position
    // becomes 1.
    mio.DoAcquireBitmap(*bitmap, params);
    EXPECT_EQ(view->ImageCount(), 1);
    EXPECT_EQ(after.back(), 0) << "the position is clamped to the image count";
    EXPECT_EQ(mio.AcquirePosition(), 1);
}

TEST(MultiImageIO, HandledAcquisitionAddsNothing) {
    auto view = ViewWithImages(0);
    TVistrelMIO& mio = *view->GetMIO();
    // Handled set to true means the host dealt with the bitmap: no image, no record, and the
    // position stays 0.
    mio.OnAcquireBitmap = [](TObject*, TVLBitmap*, bool& Handled) { Handled = true; };
    auto bitmap = SolidBitmap(4, 4);
    TIOParamsVals* params = nullptr;
    mio.DoAcquireBitmap(*bitmap, params);
    EXPECT_EQ(view->ImageCount(), 0);
    EXPECT_EQ(params, nullptr);
    EXPECT_EQ(mio.AcquirePosition(), 0);
}

TEST(MultiImageIO, ProgressAndFinishReportsAndTheDeviceManager) {
    TVistrelMIO mio(nullptr);
    std::vector<std::string> log;
    mio.OnProgress = [&](TObject*, int32_t Per) {
        log.push_back("progress " + std::to_string(Per));
    };
    mio.OnFinishWork = [&](TObject*) { log.push_back("finish"); };
    // Finishing reports 100 percent through OnProgress before OnFinishWork runs, as the first two
    // log entries show.
    mio.DoFinishWork();
    TVLWia* wia = mio.GetWia();
    ASSERT_NE(wia, nullptr);
    EXPECT_EQ(mio.GetWia(), wia) << "made once";
    EXPECT_FALSE(wia->HasDeviceManager()) << "no acquisition device here";
    ASSERT_TRUE(wia->TransferProgress);
    // The transfer relay passes the percentage on to OnProgress and returns true while Aborting is
    // unset.
    EXPECT_TRUE(wia->TransferProgress(30));
    EXPECT_EQ(log, (std::vector<std::string>{"progress 100", "finish", "progress 30"}));
    mio.Aborting = true;
    // ClearAborting resets a flag that was set.
    mio.ClearAborting();
    EXPECT_FALSE(mio.Aborting);
}

} // namespace
