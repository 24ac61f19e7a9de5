// The video graph wrapper: capture devices, video files and DVDs played through a filter graph
// with a sample grabber that keeps the last frame as 24-bit RGB, with playback control, seeking
// and frame grabbing. This system registers no graph classes, so the graph manager cannot be
// created: the wrapper stays disconnected, and every graph operation answers as an idle graph.
#pragma once

#include "imaging/core/VLBitmap.h"
#include "platform/rtl/StringList.h"
#include "platform/ui/Messages.h"
#include "platform/ui/Ole.h"
#include "platform/ui/Window.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The unit of positions and durations: 0 none, 1 frame, 2 sample, 3 field, 4 byte, 5 media time
// (100-nanosecond units).
using TVLDSTimeFormat = uint8_t;
constexpr TVLDSTimeFormat dstfNone = 0;
constexpr TVLDSTimeFormat dstfFrame = 1;
constexpr TVLDSTimeFormat dstfSample = 2;
constexpr TVLDSTimeFormat dstfField = 3;
constexpr TVLDSTimeFormat dstfByte = 4;
constexpr TVLDSTimeFormat dstfMediaTime = 5;

// The time-format identifier of Format; nil (all zero) for none and for codes above 5.
TGUID TimeFormatGuid(TVLDSTimeFormat Format);
// The code of a time-format identifier; 0 for one not known.
TVLDSTimeFormat TimeFormatFromGuid(const TGUID& Guid);

// The name of a video media subtype ("YUY2", "RGB24", ...); empty for an unknown one.
String MediaSubtypeName(const TGUID& Subtype);
// The names of the analog video standards set in Mask, in table order, one blank apart.
String AnalogVideoStandardText(uint32_t Mask);

// Copies a bottom-up DIB of Bitmap's size (24-bit rows, 32-bit aligned) into the vl24RGB Bitmap:
// one block when the bitmap's rows are laid out as the DIB's, else row by row. Nothing is
// copied, and false returned, when Length bytes do not hold the whole DIB.
bool CopyBottomUpDIB(const uint8_t* Buffer, int64_t Length, TVLBitmap& Bitmap);

// One capture format of the stream configuration.
class TVLVideoFormat : public TObject {
public:
    String Subtype;
    int32_t BitsPerSecond = 0;
    // The analog standards of the format (AnalogVideoStandardText).
    String Standards;
    int32_t MinOutputWidth = 0;
    int32_t MinOutputHeight = 0;
    int32_t MaxOutputWidth = 0;
    int32_t MaxOutputHeight = 0;
    int32_t OutputGranularityX = 0;
    int32_t OutputGranularityY = 0;
};

class TVLDirectShow;

// The sample grabber's callback: a delivered buffer becomes a new-frame message to the owner's
// notify window, so that the frame is copied on the window's thread.
class TVLSampleGrabberCB : public TObject {
public:
    // Owner is not owned and must outlive the callback.
    explicit TVLSampleGrabberCB(TVLDirectShow* Owner) : FOwner(Owner) {}
    HRESULT SampleCB(double SampleTime, void* Sample);
    // Runs on the graph's streaming thread. Posts the owner's new-frame message (lParam = the
    // owner) while the owner accepts the next frame; the arguments are not used.
    HRESULT BufferCB(double SampleTime, uint8_t* Buffer, int32_t BufferLen);

private:
    TVLDirectShow* FOwner;
};

class TVLDirectShow : public TObject {
public:
    TVLDirectShow();
    ~TVLDirectShow() override;
    TVLDirectShow(const TVLDirectShow&) = delete;
    TVLDirectShow& operator=(const TVLDirectShow&) = delete;

    // ---- Chosen inputs and options ----
    // A video or audio file to play.
    AnsiString FileInput;
    // A file to write the captured stream to (".avi" or ".asf").
    AnsiString FileOutput;
    // Inserts the sample grabber, so that GetFrame can copy frames.
    bool SampleGrabberEnabled = false;
    bool RenderVideo = false;
    bool RenderAudio = false;
    // Plays a DVD instead of FileInput when not empty.
    String DVDInputPath;
    // 0 the graph's own clock, 1 none, 2 a system clock, 3 the video capture filter's, 4 the
    // renderer's, 5 the audio capture filter's, 6 the audio renderer's.
    uint8_t ReferenceClock = 0;
    // -1: not set.
    int32_t ClockErrorTolerance = -1;

    // ---- Notification ----
    // Stores where new frames and graph events are posted (lParam = this object).
    void SetNotifyWindow(HWND Window, UINT NewFrameMessage, UINT EventMessage);
    HWND NotifyWindow() const { return FNotifyWindow; }
    UINT NewFrameMessage() const { return FNewFrameMessage; }
    UINT EventMessage() const { return FEventMessage; }
    // While false no new-frame message is posted; the receiver clears it while it takes a frame.
    // Atomic because the streaming thread reads it.
    void SetAcceptNextFrame(bool Value) { FAcceptNextFrame.store(Value); }
    bool AcceptNextFrame() const { return FAcceptNextFrame.load(); }

    // ---- Graph ----
    // Accepts the next frame and builds the DVD graph (with DVDInputPath) or the playback and
    // capture graph.
    void Connect();
    // Releases the graph; the chosen inputs, options and lists stay.
    void Disconnect();
    bool Connected() const { return FGraph != nullptr; }
    void Run();
    void Pause();
    // 0 stopped, 1 paused, 2 running.
    uint8_t GetState();
    void SetTimeFormat(TVLDSTimeFormat Format);
    TVLDSTimeFormat GetTimeFormat();
    // In the current time format; 0 when the graph cannot tell.
    int64_t GetDuration();
    int64_t GetPosition();
    // Seeks and waits up to 10 seconds for the graph to settle.
    void SetPosition(int64_t Position);
    // Width and height 0 and an empty subtype when no video format is known.
    void GetVideoFormat(int32_t& Width, int32_t& Height, String& Subtype);
    // In 100-nanosecond units; 0 when not known.
    int64_t GetAverageTimePerFrame();
    // The current video image into Bitmap (24-bit, the video's size); nothing without a grabber.
    void GetFrame(TVLBitmap& Bitmap);
    // The sample grabber's frame, or Buffer of Length bytes when given, into Bitmap; nothing
    // without a grabber.
    void CopyGrabbedFrame(const uint8_t* Buffer, int64_t Length, TVLBitmap& Bitmap);

    // ---- Lists ----
    const std::vector<std::unique_ptr<TVLVideoFormat>>& VideoFormats() const {
        return FVideoFormats;
    }
    void ClearVideoFormats() { FVideoFormats.clear(); }
    TStringList& VideoInputSources() { return FVideoInputSources; }

private:
    IUnknown* FGraph = nullptr;
    std::vector<std::unique_ptr<TVLVideoFormat>> FVideoFormats;
    TStringList FVideoInputSources;
    HWND FNotifyWindow = nullptr;
    UINT FNewFrameMessage = 0;
    UINT FEventMessage = 0;
    std::atomic<bool> FAcceptNextFrame{true};
};
