// Background jobs of the I/O component.
#include "imaging/io/VLIOThread.h"

#include <algorithm>
#include <atomic>
#include <thread>

// Kind picks which stored method pointer CallOperation calls. Each public constructor passes its
// own number (0, 1, 2, 4, 5, 6, 8, 9 or 10) and fills only that kind's fields.
TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, uint8_t Kind)
    : FThreads(&Threads), FKind(Kind), FOwner(Owner) {}

// Called last by every constructor, when everything is stored. The operation begins now: a stop
// from here on reaches the job, even before it runs.
void TVLIOThread::Register() {
    // This clears a stop left over from an earlier operation. A stop set after this point, while
    // the job is in the list, stays set for the job to see.
    FOwner->AbortingFlag = false;
    // The same lock guards every change to the list: this addition, the removal at the end of
    // Execute, and the loop in ResumeSuspendedThreads.
    TCriticalSectionLock lock(FOwner->IOLock);
    FThreads->push_back(this);
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TNameMethod Method,
                         const String& FileName)
    : TVLIOThread(Owner, Threads, 0) {
    FNameMethod = Method;
    FFileName = FileName;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TStreamMethod Method,
                         TStream& Stream)
    : TVLIOThread(Owner, Threads, 1) {
    FStreamMethod = Method;
    FStream = &Stream;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TNameCountMethod Method,
                         const String& FileName)
    : TVLIOThread(Owner, Threads, 2) {
    FNameCountMethod = Method;
    FFileName = FileName;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads,
                         TStreamCountMethod Method, TStream& Stream)
    : TVLIOThread(Owner, Threads, 4) {
    FStreamCountMethod = Method;
    FStream = &Stream;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads,
                         TNameFormatMethod Method, const String& FileName, TVLFileFormatId FormatId)
    : TVLIOThread(Owner, Threads, 5) {
    FNameFormatMethod = Method;
    FFileName = FileName;
    FFormatId = FormatId;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads,
                         TStreamFormatMethod Method, TStream& Stream, TVLFileFormatId FormatId)
    : TVLIOThread(Owner, Threads, 6) {
    FStreamFormatMethod = Method;
    FStream = &Stream;
    FFormatId = FormatId;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TFrameMethod Method,
                         int32_t FrameIndex)
    : TVLIOThread(Owner, Threads, 8) {
    FFrameMethod = Method;
    FFrameIndex = FrameIndex;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TMetafileMethod Method,
                         const String& FileName, int32_t Width, int32_t Height, bool WithAlpha)
    : TVLIOThread(Owner, Threads, 9) {
    FMetafileMethod = Method;
    FFileName = FileName;
    FWidth = Width;
    FHeight = Height;
    FWithAlpha = WithAlpha;
    Register();
}

TVLIOThread::TVLIOThread(TVistrelIO* Owner, std::vector<TThread*>& Threads, TURLMethod Method,
                         const String& URL)
    : TVLIOThread(Owner, Threads, 10) {
    // The wrapper is dropped here. The pointer is stored as a plain TNameMethod, and kind 10 makes
    // CallOperation pass FURL instead of FFileName.
    FURLMethod = Method.Method;
    FURL = URL;
    Register();
}

// The results of the counting operations (kinds 2 and 4) are dropped: the caller had -1.
void TVLIOThread::CallOperation() {
    TVistrelIO& io = *FOwner;
    // The kind was fixed by the constructor that ran. A kind with no case calls nothing, and the
    // job still ends normally.
    switch (FKind) {
    case 0:
        (io.*FNameMethod)(FFileName);
        break;
    case 1:
        (io.*FStreamMethod)(*FStream);
        break;
    case 2:
        (io.*FNameCountMethod)(FFileName);
        break;
    case 4:
        (io.*FStreamCountMethod)(*FStream);
        break;
    case 5:
        (io.*FNameFormatMethod)(FFileName, FFormatId);
        break;
    case 6:
        (io.*FStreamFormatMethod)(*FStream, FFormatId);
        break;
    case 8:
        (io.*FFrameMethod)(FFrameIndex);
        break;
    case 9:
        (io.*FMetafileMethod)(FFileName, FWidth, FHeight, FWithAlpha);
        break;
    case 10:
        (io.*FURLMethod)(FURL);
        break;
    default:
        break;
    }
}

void TVLIOThread::Execute() {
    // This counts the finish reports made on this thread so far. If the count is unchanged after a
    // failure, the operation never reported its end. For example, 3 before and 3 after means the
    // job must report it itself.
    const uint32_t reportsBefore = TVistrelIO::FinishReportsOnThisThread();
    try {
        // The entry's scope ends with the try block, so it is destroyed before the handler runs.
        const TVistrelIO::TLoadEntry began(*FOwner, TVistrelIO::TLoadKind::Job);
        CallOperation();
    } catch (...) {
        // The flag is set before the finish report, so whatever that report reaches already sees
        // the operation as aborted.
        FOwner->AbortingFlag = true;
        if (TVistrelIO::FinishReportsOnThisThread() == reportsBefore) {
            try {
                FOwner->DoFinishWork();
            } catch (...) {
                // A handler's exception has no caller to reach from a job.
            }
        }
    }
    // After Execute returns, the thread object deletes itself. The erase below is therefore the
    // last step that touches the job's members.
    FreeOnTerminate = true;
    // The owner may be freed as soon as the job has left its list: nothing of it is used after.
    TCriticalSectionLock lock(FOwner->IOLock);
    // WaitPendingThreads waits for this removal. Once it finds the list empty, the owner may be
    // destroyed.
    std::erase(*FThreads, this);
}

// ---- The component's side ----------------------------------------------------------------------

bool TVistrelIO::JobTestApplies() {
    // The component owns the bitmap only when FOwnBitmap is set and FBitmap points at it. In that
    // case the operation runs in place, on the caller's thread.
    const bool ownsBitmap = FOwnBitmap != nullptr && FBitmap == FOwnBitmap.get();
    // When the operation is entered again on a job's thread, IsInsideIOThread makes it run
    // directly instead of creating another job.
    return !ownsBitmap && Asynchronous && !IsInsideIOThread();
}

void TVistrelIO::ResumeSuspendedThreads() {
    TCriticalSectionLock lock(IOLock);
    for (auto it = IOThreads.begin(); it != IOThreads.end(); ++it) {
        TThread* job = *it;
        // Started jobs are skipped, so repeated calls, like those from WaitPendingThreads, start
        // each job only once.
        if (job->Started()) continue;
        try {
            job->Start();
        } catch (...) {
            // A job that fails to start would never remove itself, so it is removed and deleted
            // here. The exception then passes on to the caller, which also ends the loop.
            IOThreads.erase(it);
            delete job;
            throw;
        }
    }
}

// While this count is above zero, WaitPendingThreads(true) does not set AbortingFlag, so a running
// save is never stopped by a wait.
TVistrelIO::TSaveRun::TSaveRun(TVistrelIO& IO) : FIO(IO) {
    TCriticalSectionLock lock(FIO.IOLock);
    ++FIO.FSavesRunning;
}

TVistrelIO::TSaveRun::~TSaveRun() {
    TCriticalSectionLock lock(FIO.IOLock);
    --FIO.FSavesRunning;
}

// A job may wait on Synchronize: the UI thread serves those calls while it waits.
void TVistrelIO::WaitPendingThreads(bool SetAborting) {
    // Each pass first starts any jobs registered since the last pass, then checks whether the list
    // is empty.
    for (;;) {
        ResumeSuspendedThreads();
        {
            TCriticalSectionLock lock(IOLock);
            // Written atomically: the jobs read the flag meanwhile.
            if (SetAborting && FSavesRunning == 0) AbortingFlag = true;
            if (IOThreads.empty()) return;
        }
        // Off the main thread there are no calls to serve, so yielding lets the jobs run between
        // checks.
        if (IsMainThread())
            CheckSynchronize(1);
        else
            std::this_thread::yield();
    }
}
