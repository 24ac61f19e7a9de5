// The I/O component: the working image every load fills and every save reads, its attachment to
// a view, an image control or a caller's bitmap, the parameter record, and the progress and
// finished-work reports, posted to the view's window when the work runs in a background job.
#pragma once

#include "imaging/io/VLFileFormats.h"
#include "imaging/io/VistrelIOUnit.h"
#include "imaging/view/VLView.h"
#include "platform/gfx/Font.h"
#include "platform/media/Vfw.h"
#include "platform/rtl/LoadBudget.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Thread.h"
#include "platform/ui/Component.h"

#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

class TImage;
class TMetafile;
class TVLTWainParams;
class TVLWia;
class TVLDirectShow;

// Options of the save-parameters dialog, as a set of bits (1 << option).
enum TIOPreviewsParamsItems : uint8_t { ioppDefaultLockPreview, ioppApplyButton };
using TIOPreviewsParams = uint8_t;
constexpr TIOPreviewsParams IOPreviewsParamBit(TIOPreviewsParamsItems Item) {
    return static_cast<TIOPreviewsParams>(1u << Item);
}
// PreviewForm: the save-parameters dialog, before it is shown.
using TVLIOPreviewEvent = std::function<void(TObject* Sender, TObject* PreviewForm)>;
// Setting Handled replaces the save-parameters dialog.
using TVLDoPreviewsEvent = std::function<void(TObject* Sender, bool& Handled)>;
// An image from an acquisition device; setting Handled keeps it out of the working bitmap.
using TVLAcquireBitmapEvent =
    std::function<void(TObject* Sender, TVLBitmap* Bitmap, bool& Handled)>;

class TVistrelIO : public TComponent, public TIOParamsOwner {
public:
    explicit TVistrelIO(TComponent* AOwner);
    ~TVistrelIO() override;

    // ---- Attachment ----
    TVLView* AttachedVistrel() const { return FAttachedVistrel; }
    // Works on the view's current bitmap and follows it; a view holding another bitmap than the
    // working one forgets the file read last (IOParams().ForgetFile). nil detaches onto a new
    // own bitmap.
    void SetAttachedVistrel(TVLView* View);
    // The callback registered with the attached view: Destroying = the view goes.
    void ViewBitmapChanged(TObject* Sender, bool Destroying);
    TImage* AttachedTImage() const { return FAttachedTImage; }
    // Works on the image control's picture bitmap; nil empties the own working bitmap.
    void SetAttachedTImage(TImage* Image);
    // Works on a caller's bitmap, which must outlive its use here; another bitmap than the
    // working one forgets the file read last (IOParams().ForgetFile). nil while a view or an
    // image control is attached changes nothing.
    void SetAttachedBitmap(TVLBitmap* Bitmap);
    // Makes Bitmap the working bitmap without owning it.
    void SetTargetBitmap(TVLBitmap* Bitmap);
    // The working bitmap; nil only after SetTargetBitmap(nil).
    TVLBitmap* GetBitmap() const;

    // The check every load and save makes first: false without a working bitmap; a known
    // class-library bitmap is wrapped again, so that changes made to it are seen; then true
    // when AllowedFormats is empty or holds the working bitmap's pixel format.
    bool CheckWorkingBitmap(std::initializer_list<TVLPixelFormat> AllowedFormats = {});
    // Called at the end of every load: the attached view recomputes and fires its image change
    // (from a background job through its window and the UI thread), or the class-library
    // bitmap of an image control is marked modified.
    void UpdateAttached();
    // The class-library bitmap the working bitmap wraps (an image control's as it is now); nil
    // for none.
    TBitmap* LegacyBitmap();

    // ---- Progress and finish ----
    // Relays a codec's progress to OnProgress, or posts it to the view from a background job.
    virtual void DoProgress(TObject* Sender, int32_t Per);
    // Reports 100 through DoProgress, then fires OnFinishWork (or posts it from a job).
    virtual void DoFinishWork();
    // A progress record for one operation: this component's relay, its aborting flag.
    TVLProgressRecord MakeProgressRecord();
    bool IsInsideIOThread();
    // How many finish reports (DoFinishWork) the calling thread has made so far.
    static uint32_t FinishReportsOnThisThread();

    // ---- Background jobs (VLIOThread.cpp) ----
    // Starts every registered job that has not started yet. A job whose thread cannot be made
    // leaves the list and is freed, and the failure is raised.
    void ResumeSuspendedThreads();
    // Returns when every job has left IOThreads, starting the ones not started yet; SetAborting
    // sets AbortingFlag on each pass while no save runs, asking the loads and downloads to stop
    // early and letting a save finish. The UI thread keeps serving the jobs' Synchronize calls
    // meanwhile.
    void WaitPendingThreads(bool SetAborting);

    // ---- Background, resolution, class-library bitmap ----
    // The attached view's background, else the own one.
    TColor GetBackground();
    // Stored only while no view is attached.
    void SetBackground(TColor Value);
    // Hands the resolution to an attached single-image view without repainting it.
    virtual void ApplyDPIToView(int32_t DpiX, int32_t DpiY);
    // The working bitmap's class-library bitmap when it lives in one, else the legacy bitmap.
    TBitmap* GetTBitmap() override;
    void SetDefaultDitherMethod(uint8_t Value);
    uint8_t DefaultDitherMethod() const { return FDefaultDitherMethod; }
    bool GetNativePixelFormat() const { return FIOParams->NativePixelFormat; }
    void SetNativePixelFormat(bool Value) { FIOParams->NativePixelFormat = Value; }

    // ---- Loading and saving by file name (VistrelIOFile.cpp) ----
    // By the file's extension; success is AbortingFlag false afterwards.
    virtual void LoadFromFile(const String& FileName);
    // By the caller's format id; an id without a registry row fails without a finish report.
    virtual void LoadFromFileFormat(const String& FileName, TVLFileFormatId FormatId);
    // By the file's content, else by its extension.
    virtual void LoadFromFileAuto(const String& FileName);
    // By the extension. The target is replaced only by a complete new file; an extension without
    // a writer sets AbortingFlag and creates nothing.
    virtual void SaveToFile(const String& FileName);

    // ---- Loading from addresses (VistrelIOURL.cpp) ----
    // Downloads an "http://", "https://" or "ftp://" address and loads what it holds through
    // LoadFromStream. A failed download sets AbortingFlag and reports the finished work.
    void LoadFromURL(const String& URL);
    // "host:port" of a proxy; empty = direct. ProxyUser and ProxyPassword then authenticate to
    // the proxy, and credentials in an address are not used.
    String ProxyAddress;
    String ProxyUser;
    String ProxyPassword;

    // ---- Stream loading and detection (VistrelIOStream.cpp) ----
    // Detects the format; unrecognised content sets AbortingFlag and reports the finished work.
    virtual void LoadFromStream(TStream& Stream);
    // FormatId 0 detects; an id without a registry row fails without a finish report.
    virtual void LoadFromStreamFormat(TStream& Stream, TVLFileFormatId FormatId);
    // Loads from the caller's memory, which is not copied; always synchronous, because the
    // wrapper around the memory ends with the call.
    virtual void LoadFromBuffer(const void* Buffer, int32_t BufferSize, TVLFileFormatId FormatId);
    virtual void SaveToStreamFormat(TStream& Stream, TVLFileFormatId FormatId);
    // Parameters only; failure leaves IOParams().FileType 0. Always reports the finished work.
    virtual void ParamsFromFile(const String& FileName);
    virtual void ParamsFromFileFormat(const String& FileName, TVLFileFormatId FormatId);
    virtual void ParamsFromStream(TStream& Stream);
    virtual void ParamsFromStreamFormat(TStream& Stream, TVLFileFormatId FormatId);
    // Resolutions below 2 become the library defaults.
    void CheckDPI();
    // Resamples the working bitmap so that both resolutions are equal (the larger one wins on
    // the shorter side); an impossible new size keeps the image as it is.
    void AdjustDPI();

    // ---- Per-format entry points (VistrelIOFormats.cpp) ----
    // Formats whose codec is not built in yet take the no-reader / no-writer path of the
    // dispatchers: AbortingFlag set, finished work reported once.
    // TIFF: the image IOParams().TiffImageIndex; returns the number of pages of the file. The
    // stream form expects a "TIFF" stream header when StreamHeaders is on and then leaves the
    // stream right after the data; a missing header sets AbortingFlag and returns 0.
    int32_t LoadFromFileTIFF(const String& FileName);
    int32_t LoadFromStreamTIFF(TStream& Stream);
    void LoadFromFileJPEG(const String& FileName);
    // Skips a 12-byte "JFIF" stream header when one is there and then leaves the stream right
    // after the image data.
    void LoadFromStreamJPEG(TStream& Stream);
    // The metadata markers are rebuilt from IOParams first (resolution, IPTC, XMP).
    void SaveToFileJPEG(const String& FileName);
    void SaveToStreamJPEG(TStream& Stream);
    void LoadFromFilePNG(const String& FileName);
    void LoadFromStreamPNG(TStream& Stream);
    void SaveToFilePNG(const String& FileName);
    void SaveToStreamPNG(TStream& Stream);
    // GIF: frame IOParams().GifImageIndex as it shows on screen (the frames before it composed
    // on a canvas of the logical screen's size). Returns the frames in the file.
    int32_t LoadFromFileGIF(const String& FileName);
    int32_t LoadFromStreamGIF(TStream& Stream);
    void SaveToFileGIF(const String& FileName);
    void SaveToStreamGIF(TStream& Stream);
    // BMP: the alpha bytes of 32-bit files are kept, and written, with IOParams().BmpWriteAlpha.
    void LoadFromFileBMP(const String& FileName);
    void LoadFromStreamBMP(TStream& Stream);
    void SaveToFileBMP(const String& FileName);
    void SaveToStreamBMP(TStream& Stream);
    // PNM: 1-bit, 8-bit grey and 24-bit pictures are saved as they are, others from a 24-bit
    // copy; IOParams().BitsPerSample and SamplesPerPixel choose the kind of a 24-bit one's file.
    void LoadFromFilePNM(const String& FileName);
    void LoadFromStreamPNM(TStream& Stream);
    void SaveToFilePNM(const String& FileName);
    void SaveToStreamPNM(TStream& Stream);
    void LoadFromFileWBMP(const String& FileName);
    void LoadFromStreamWBMP(TStream& Stream);
    void SaveToFileWBMP(const String& FileName);
    void SaveToStreamWBMP(TStream& Stream);
    // ICO and CUR: image IOParams().IcoImageIndex or CurImageIndex with its transparency as the
    // alpha channel; only the file forms pass the resolution on to the attached view. The ICO
    // savers write the leading IcoSizes with a positive width (at most 16) at the depths of
    // IcoBitCounts, from a 24-bit copy unless the picture is 24-bit or bilevel.
    void LoadFromFileICO(const String& FileName);
    void LoadFromStreamICO(TStream& Stream);
    void LoadFromFileCUR(const String& FileName);
    void LoadFromStreamCUR(TStream& Stream);
    void SaveToFileICO(const String& FileName);
    void SaveToStreamICO(TStream& Stream);
    // Headerless pixels into the working bitmap as it is allocated, laid out as the RawPixels
    // fields of IOParams() say; FileType becomes ffRawPixels.
    void LoadFromFileRawPixels(const String& FileName);
    void LoadFromStreamRawPixels(TStream& Stream);
    // PCX: with StreamHeaders on, the stream forms read and write a "PCX2" stream header (the
    // loader also takes the older four-byte "PCX" one) and the loader leaves the stream right
    // after the data; a missing header sets AbortingFlag.
    void LoadFromFilePCX(const String& FileName);
    void LoadFromStreamPCX(TStream& Stream);
    void SaveToFilePCX(const String& FileName);
    void SaveToStreamPCX(TStream& Stream);
    // DCX: page IOParams().DcxImageIndex; a save makes a one-page container (the stream form
    // replaces the stream's content, and leaves it as it was when the write fails).
    void LoadFromFileDCX(const String& FileName);
    void LoadFromStreamDCX(TStream& Stream);
    void SaveToFileDCX(const String& FileName);
    void SaveToStreamDCX(TStream& Stream);
    // TGA: alpha is read into, and written from, the working bitmap's alpha channel.
    void LoadFromFileTGA(const String& FileName);
    void LoadFromStreamTGA(TStream& Stream);
    void SaveToFileTGA(const String& FileName);
    void SaveToStreamTGA(TStream& Stream);
    // A new single-image TIFF file of the working bitmap as it is; the stream form writes a
    // "TIFF" stream header first when StreamHeaders is on.
    void SaveToFileTIFF(const String& FileName);
    void SaveToStreamTIFF(TStream& Stream);
    // JPEG 2000: a JP2 file (id 13) or a bare codestream (id 14); one reader for both.
    void LoadFromFileJP2(const String& FileName);
    void LoadFromFileJ2K(const String& FileName);
    void LoadFromStreamJP2(TStream& Stream);
    void LoadFromStreamJ2K(TStream& Stream);
    void SaveToFileJP2(const String& FileName);
    void SaveToFileJ2K(const String& FileName);
    void SaveToStreamJP2(TStream& Stream);
    void SaveToStreamJ2K(TStream& Stream);
    // PSD: the merged picture; with IOParams().PsdLoadLayers and a single-image view attached the
    // file's layers become the view's (replacing them under PsdReplaceLayers). The savers write
    // the view's layers over their merged picture, or the working bitmap as the only layer.
    void LoadFromFilePSD(const String& FileName);
    void LoadFromStreamPSD(TStream& Stream);
    void SaveToFilePSD(const String& FileName);
    void SaveToStreamPSD(TStream& Stream);
    // DICOM (read only): frame IOParams().ImageIndex, grey values through the file's rescale and
    // window stretched to the full range of vl8g or vl16g; the data elements into DicomTags.
    void LoadFromFileDICOM(const String& FileName);
    void LoadFromStreamDICOM(TStream& Stream);
    // Camera raw (read-only): the developed sensor data, or the embedded preview under
    // IOParams().RawLoadThumbnail. While a row other than the built-in one lists the extension
    // "RAW", both forms hand the stream to that row's format instead.
    void LoadFromFileCameraRaw(const String& FileName);
    void LoadFromStreamCameraRaw(TStream& Stream);
    // One-page PostScript and PDF documents (write-only) of the working bitmap, 1-bit and 24-bit
    // pictures as they are, others from a 24-bit copy.
    void SaveToFilePS(const String& FileName);
    void SaveToStreamPS(TStream& Stream);
    void SaveToFilePDF(const String& FileName);
    void SaveToStreamPDF(TStream& Stream);
    // Ids 25 to 27. The layers (26) go into an attached single-image view, or are merged into
    // the working bitmap through a temporary view.
    void LoadFromFileLayersObjects(const String& FileName, TVLFileFormatId FormatId);
    void LoadFromStreamLayersObjects(TStream& Stream, TVLFileFormatId FormatId);

    // ---- AVI and media files (VistrelIOMedia.cpp) ----
    // Opens the first video stream of an AVI file for frame reading (closing one still open)
    // and returns its frame count; 0 with AbortingFlag set when the file, its video stream or a
    // decoder for it is missing.
    int32_t OpenAVIFile(const String& FileName);
    // Frame FrameIndex of the open AVI file into the working bitmap (24-bit, 1-bit for 1-bit
    // frames). An index outside the file or no open file leaves the bitmap as it is and is no
    // error; a listed frame that cannot be read or decoded sets AbortingFlag and leaves the bitmap
    // empty. Always reports the finished work.
    void LoadFromAVI(int32_t FrameIndex);
    void CloseAVIFile();
    // Opens any video file in a private playback graph and returns its frame count; 0 with
    // AbortingFlag set when the graph cannot play it (it then stays open until closed).
    int32_t OpenMediaFile(const String& FileName);
    // Seeks frame FrameIndex of the open media file and grabs it into the working bitmap.
    void LoadFromMediaFile(int32_t FrameIndex);
    void CloseMediaFile();
    bool IsMediaFileOpen() const { return FMediaGraph != nullptr; }

    // ---- Metafiles and source text (VistrelIOMetafile.cpp) ----
    // A WMF or EMF file rendered at Width x Height (-1: kept in proportion to the other side;
    // both -1: its natural size); WithAlpha makes what it leaves untouched transparent.
    virtual void ImportMetafile(const String& FileName, int32_t Width, int32_t Height,
                                bool WithAlpha);
    void RenderMetafile(TMetafile& Metafile, int32_t Width, int32_t Height, bool WithAlpha);
    // The picture as text: 0 Pascal, 1 C, 2 Base64 (all of it encoded as FormatId), 3 ASCII art
    // of a vl24RGB working bitmap. A failed export leaves the target as it was.
    virtual void SaveToSourceText(const String& FileName, TVLFileFormatId FormatId, uint8_t Kind);

    // What a load entry is: one that loads a picture into the working bitmap, one that reads
    // no picture (parameters only, opening a clip), or a job's entry around the operation it runs.
    enum class TLoadKind : uint8_t { Picture, NoPicture, Job };
    // Marks a load entry for its life. The outermost entry of a load clears AbortingFlag as it
    // begins, before any of its work (opening, reading or detecting); the entries it calls (a
    // detected format's reader, a metafile's drawing) leave the flag alone, so a stop that comes
    // during the work before them is answered, never wiped. A job's load began when it was
    // asked for: the job holds an entry that does not clear the flag (kind Job), so a stop
    // that reaches the job before it runs is kept.
    // The first picture entry of a load notes the working bitmap's picture. The load ends at its
    // finish report, or at that entry's end when it makes none: a load that has made no picture
    // by then failed, whatever the path (no reader, a file that did not open, a reader that read
    // nothing): AbortingFlag is set and the working bitmap is empty (EndPictureLoad). A load
    // that OnFinishWork starts is not inside the load that reports: it begins afresh.
    class TLoadEntry {
    public:
        explicit TLoadEntry(TVistrelIO& IO, TLoadKind Kind = TLoadKind::Picture);
        // Raises what the end of the picture load raised, unless an exception is leaving already.
        ~TLoadEntry() noexcept(false);
        TLoadEntry(const TLoadEntry&) = delete;
        TLoadEntry& operator=(const TLoadEntry&) = delete;

    private:
        TVistrelIO& FIO;
        bool FOpensPictureLoad = false;
        int FExceptionsBefore = 0;
    };

    // ---- State ----
    // The record. Read outside a load, a save and a background job once another picture came
    // into the working bitmap (written into it, put in a class-library bitmap it wraps or handed
    // out, brought back by an undo) or the picture was turned, it first follows the picture the
    // bitmap holds now (TIOParamsVals::FollowPicture): a picture that came after the file is not
    // the file's.
    TIOParamsVals& IOParams();
    // Set by a codec on bad data or by the application to cancel; cleared at the start of each
    // operation and kept afterwards.
    TAbortFlag AbortingFlag;
    // Stream loads and saves of JPEG, TIFF and PCX use a 12-byte header.
    bool StreamHeaders = false;
    // After a load, resample so that both resolutions are equal (filtered or not).
    bool AutoAdjustDPI = false;
    bool FilteredAdjustDPI = false;
    // Loads and saves on an attached component run in background jobs.
    bool Asynchronous = false;
    TIOPrintPreviewParams PrintPreviewParams;

    // The running background jobs; a job adds and removes itself under IOLock.
    TCriticalSection IOLock;
    std::vector<TThread*> IOThreads;

    TVLProgressEvent OnProgress;
    TNotifyEvent OnFinishWork;

    // ---- Save-parameters dialog ----
    // Shows the encoding options of Pages (TIOPreviewsPages) for the working bitmap with a live
    // preview and writes the chosen ones into IOParams(); true when it closed with OK. A bitmap
    // in a format other than vl24RGB or vl1g is shown and encoded as a vl24RGB copy and itself
    // stays as it is.
    virtual bool DoPreviews(TIOPreviewsPages Pages);
    TIOPreviewsParams GetPreviewsParams() const { return FPreviewsParams; }
    void SetPreviewsParams(TIOPreviewsParams Value) { FPreviewsParams = Value; }
    TFont& PreviewFont() { return FPreviewFont; }
    void SetPreviewFont(const TFont& Font) { FPreviewFont.Assign(Font); }
    TMsgLanguage MsgLanguage = msSystem;
    bool SimplifiedParamsDialogs = true;
    TVLIOPreviewEvent OnIOPreview;
    TVLDoPreviewsEvent OnDoPreviews;

    // ---- Acquisition devices ----
    // The scanner settings, made with the component.
    TVLTWainParams& TwainParams() { return *FTwainParams; }
    // The image-acquisition device manager, made on first use with WiaProgress as its progress.
    virtual TVLWia* GetWia();
    // Relays a transfer's progress; the answer is "continue" (AbortingFlag is not set).
    bool WiaProgress(int32_t Per);
    // The video graph, made on first use; with a view attached, the view's window receives its
    // VLM_DSHOWNEWFRAME and VLM_DSHOWEVENT messages.
    virtual TVLDirectShow* GetDirectShow();
    // Moves the graph's messages to the attached view's window when that window is new; the
    // view calls it when its window was re-created.
    void UpdateDShowNotifyWindow();
    // Takes an image a device delivered: OnAcquireBitmap may handle it, else it and its
    // parameters become the working bitmap and IOParams().
    virtual void ReceiveAcquiredBitmap(TVLBitmap& Bitmap, TIOParamsVals& Params);
    virtual void DoAcquireBitmap(TVLBitmap& Bitmap, bool& Handled);
    TVLAcquireBitmapEvent OnAcquireBitmap;

protected:
    void Notification(TComponent* AComponent, TOperation Operation) override;

private:
    // What the codec call of an entry point gets: the stream, the working bitmap (or the copy a
    // saver writes), the progress record.
    using TCodecCall = std::function<void(TStream&, TVLBitmap&, TVLProgressRecord&)>;
    // Which of the optional resolution steps a loader makes after its reader.
    struct TLoadSteps {
        bool CheckDpi = true;
        bool AdjustDpi = true;
        bool ApplyDpi = true;
    };
    // The body of every stream loader (inside its load entry): reset, read, the
    // resolution steps, FileName and FileType, UpdateAttached. Returns false without a working
    // bitmap. A read that made no picture aborts and leaves the bitmap empty.
    bool RunLoad(TStream& Stream, TVLFileFormatId FormatId, const String& FileName,
                 TLoadSteps Steps, const TCodecCall& Read);
    // The stream loader shape, with the finished work reported once; FileName is the file the
    // stream reads, empty for a caller's stream.
    void StreamLoader(TStream& Stream, TVLFileFormatId FormatId, TLoadSteps Steps,
                      const TCodecCall& Read, const String& FileName = String());
    // File form A: the stream loader's work on the opened file, with FileName; a file that
    // cannot be opened raises before anything is reported.
    void FileLoaderA(const String& FileName, TVLFileFormatId FormatId, TLoadSteps Steps,
                     const TCodecCall& Read);
    // File form B: AbortingFlag is set when the file cannot be opened.
    void FileLoaderB(const String& FileName, TVLFileFormatId FormatId, TLoadSteps Steps,
                     const TCodecCall& Read);
    // After a reader ran on the working bitmap, whose picture identity was IdBefore: a read that
    // made no picture (the bitmap empty, or still the picture it held) is a failure, and leaves
    // the bitmap empty; a picture made is the one the record describes.
    void EndPictureRead(uint64_t IdBefore);
    // Where every save of the working bitmap starts: the record follows the picture (it forgets
    // the file when the bitmap holds another), and an empty bitmap is refused.
    void StartSave();
    // The bitmap a saver writes: the working bitmap when its format is allowed (or no list is
    // given), otherwise a vl24RGB copy in Copy, so that the picture shown never changes.
    TVLBitmap& SaveSource(std::initializer_list<TVLPixelFormat> Keep, TVLBitmap& Copy);
    void StreamSaver(TStream& Stream, std::initializer_list<TVLPixelFormat> Keep,
                     const TCodecCall& Write);
    // Runs Write; the record's fields and palette are as before it afterwards (a save changes no
    // option; a depth the record held only from a file stays unasked).
    void WriteKeepingDepthUnasked(TStream& Stream, TVLBitmap& Source, TVLProgressRecord& Progress,
                                  const TCodecCall& Write);
    // Counts a save in FSavesRunning (under IOLock) for its life, from before the save clears
    // AbortingFlag, so that a wait asking the jobs to stop never sets the flag under it.
    class TSaveRun {
    public:
        explicit TSaveRun(TVistrelIO& IO);
        ~TSaveRun();
        TSaveRun(const TSaveRun&) = delete;
        TSaveRun& operator=(const TSaveRun&) = delete;

    private:
        TVistrelIO& FIO;
    };
    int32_t FSavesRunning = 0;
    int32_t FLoadEntries = 0;
    // The picture load under way (TLoadEntry): the working bitmap and its picture identity when
    // it began. InView: the load goes into the attached view's own layers or objects, which the
    // view keeps as its own load leaves them (a refused stream leaves every layer untouched);
    // the working bitmap is one layer of that picture, never emptied alone.
    struct TPictureLoad {
        bool Open = false;
        bool Ended = false;
        bool InView = false;
        const TVLBitmap* Bitmap = nullptr;
        uint64_t Id = 0;
    };
    TPictureLoad FPictureLoad;
    // Settles the picture load's outcome once: a load that made no picture (the working bitmap
    // empty, or still the picture it held when the load began) sets AbortingFlag and leaves the
    // bitmap empty, the attached view or control told of it. A failed load that made a picture
    // keeps the rows its reader wrote; storage its reader left unsettled is cleared.
    void EndPictureLoad();
    // Checks the image first, writes a new file beside the target and renames it over the
    // target only when the writer succeeded.
    void FileSaver(const String& FileName, TVLFileFormatId FormatId,
                   std::initializer_list<TVLPixelFormat> Keep, const TCodecCall& Write);
    // Reads frames 0 to GifImageIndex into Bitmap, composing them when the file is animated;
    // returns the frame count.
    int32_t ComposeGifFrames(TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress);
    // A 12-byte stream header around what Write puts at the stream position.
    void WithStreamHeader(TStream& Stream, const char* Tag, const std::function<void()>& Write);
    // The no-reader / no-writer path of a format without a codec: AbortingFlag, finish once.
    void RefuseFormat();
    // Ends a load into the attached view's own layers or objects: UpdateAttached on success,
    // then the finish report.
    void FinishViewLoad();
    // Dispatches a built-in id to its file or stream loader; an id without one is refused.
    void LoadFileById(const String& FileName, TVLFileFormatId FormatId);
    // LoadFromFile of an .avi file: frame IOParams().ImageIndex.
    void LoadFrameOfAVI(const String& FileName);
    void LoadStreamById(TStream& Stream, TVLFileFormatId FormatId);
    // A row's reader or writer, for rows registered at run time. ReaderFailureAborts: an
    // exception of the reader sets AbortingFlag instead of propagating.
    void LoadWithRow(TStream& Stream, TVLFileFormatInfo& Row);
    void LoadFileWithRow(const String& FileName, TVLFileFormatInfo& Row, bool ReaderFailureAborts);
    void SaveFileWithRow(const String& FileName, TVLFileFormatInfo& Row);
    // "lyr", "vlv" and "all" through the attached view's layers and objects writers.
    void SaveFileLayers(const String& FileName, TVLFileFormatId FormatId);

    void SetViewDpiX(int32_t Value) override;
    void SetViewDpiY(int32_t Value) override;
    void RemoveViewCallback();
    // Frees an owned working bitmap and takes a new empty one of its own.
    void NewOwnBitmap();
    void FreeOwnBitmap();
    // The view shows its changes from the job: posted through its window when it has a parent
    // window; false when the caller is not a job or the view has none.
    bool PostToView(UINT Msg, WPARAM WParam);
    // The background-job test: the working bitmap is not the component's own, Asynchronous is
    // on and the caller is not one of the jobs.
    bool JobTestApplies();
    // Defined with the job class (VLIOThread.h), which every entry point's source includes.
    template <class Method, class... Args> bool Reissued(Method Operation, Args&&... Arguments);

    TBitmap* FLegacyBitmap = nullptr;
    // The life of an image control's bitmap wrapped (TBitmap::Life).
    std::weak_ptr<const void> FLegacyLife;
    TVLBitmap* FBitmap = nullptr;
    std::unique_ptr<TVLBitmap> FOwnBitmap;
    TVLView* FAttachedVistrel = nullptr;
    TVLBitmapChangeHandle FChangeHandle = nullptr;
    TImage* FAttachedTImage = nullptr;
    TColor FBackground = 0;
    uint8_t FDefaultDitherMethod = 1;
    std::unique_ptr<TIOParamsVals> FIOParams;
    TIOPreviewsParams FPreviewsParams = 0;
    TFont FPreviewFont;
    PAVIFILE FAviFile = nullptr;
    PAVISTREAM FAviStream = nullptr;
    PGETFRAME FAviFrames = nullptr;
    AVISTREAMINFOW FAviInfo;
    std::unique_ptr<TVLDirectShow> FMediaGraph;
    // Milliseconds per frame, and seek units per frame, of the open media file.
    double FMediaFrameDelay = 0;
    int32_t FMediaFrameStep = 1;
    std::unique_ptr<TVLTWainParams> FTwainParams;
    std::unique_ptr<TVLWia> FWia;
    std::unique_ptr<TVLDirectShow> FDirectShow;
};
