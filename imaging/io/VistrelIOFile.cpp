// Loading by file name, extension or content, and saving by extension; every file save
// replaces its target only with a complete new file.
#include "imaging/io/VistrelIOFile.h"

#include "imaging/core/VLStreams.h"
#include "imaging/core/VLWindowHelpers.h"
#include "imaging/io/VLIOThread.h"
#include "imaging/io/VistrelIO.h"
#include "imaging/io/VistrelIOStream.h"
#include "imaging/view/VistrelView.h"
#include "imaging/views/VLVect.h"
#include "platform/rtl/SafeFile.h"

#include <algorithm>
#include <cctype>
#include <optional>

namespace {

// A row of SaverTable: the lower-case extensions that save to one built-in format, each followed
// by ";".
struct TSaverExtensions {
    const char* Extensions;
    TVLFileFormatId FormatId;
};

// In the order they are tested; each list is ";"-separated and ends with ";".
constexpr TSaverExtensions SaverTable[] = {
    {"jpg;jpeg;jpe;jif;", ffJPEG}, {"jp2;", ffJP2},
    {"j2k;jpc;j2c;", ffJ2K},       {"pcx;", ffPCX},
    {"dcx;", ffDCX},               {"gif;", ffGIF},
    {"tif;tiff;fax;g3f;g3n;", ffTIFF}, {"png;", ffPNG},
    {"bmp;dib;rle;", ffBMP},       {"tga;targa;vda;icb;vst;win;", ffTGA},
    {"pxm;pbm;pgm;ppm;", ffPXM},   {"ico;", ffICO},
    {"wbmp;", ffWBMP},             {"ps;eps;", ffPS},
    {"pdf;", ffPDF},               {"psd;", ffPSD},
};

// Gives the lookup key for an extension: ASCII is lower-cased, any other character becomes '?',
// which no table entry holds, and one leading dot is dropped, so ".JPG" and "jpg" both give "jpg".
std::string LowerAscii(const String& Ext) {
    std::string text;
    for (char16_t c : Ext)
        text.push_back(c < 128 ? static_cast<char>(std::tolower(static_cast<int>(c))) : '?');
    if (!text.empty() && text[0] == '.') text.erase(0, 1);
    return text;
}

} // namespace

// Finds the built-in format that saves an extension: the table first, then a registered built-in
// row. It returns 0 when neither matches, which SaveToFile takes as a run-time row to look up.
TVLFileFormatId SaverFormatOfExtension(const String& Ext) {
    const std::string ext = LowerAscii(Ext);
    if (ext.empty()) return 0;
    // A key must start a list or follow a ";", and it carries its own terminator. For "peg;" in
    // "jpg;jpeg;jpe;jif;", find stops at offset 5 after 'j', so the search goes on from 9 and
    // finds nothing. No suffix or prefix of an extension matches.
    const std::string key = ext + ";";
    for (const TSaverExtensions& entry : SaverTable) {
        const std::string list = entry.Extensions;
        for (size_t at = 0; (at = list.find(key, at)) != std::string::npos; at += key.size())
            if (at == 0 || list[at - 1] == ';') return entry.FormatId;
    }
    // Reached by extensions not in the table. The layer and vector ids come only this way, since
    // SaverTable lists none of them.
    const TVLFileFormatInfo* row = FindFileFormatInfoByExtension(Ext);
    return row != nullptr && row->BuiltIn ? row->FormatId : 0;
}

// ---- Loading --------------------------------------------------------------------------------

void TVistrelIO::LoadFileById(const String& FileName, TVLFileFormatId FormatId) {
    // WMF and EMF share the metafile import. The three layer and vector ids share one loader,
    // which tells them apart by FormatId.
    switch (FormatId) {
    case ffTIFF: LoadFromFileTIFF(FileName); break;
    case ffJPEG: LoadFromFileJPEG(FileName); break;
    case ffPNG: LoadFromFilePNG(FileName); break;
    case ffBMP: LoadFromFileBMP(FileName); break;
    case ffGIF: LoadFromFileGIF(FileName); break;
    case ffJP2: LoadFromFileJP2(FileName); break;
    case ffJ2K: LoadFromFileJ2K(FileName); break;
    case ffPXM: LoadFromFilePNM(FileName); break;
    case ffWBMP: LoadFromFileWBMP(FileName); break;
    case ffPSD: LoadFromFilePSD(FileName); break;
    case ffCameraRAW:
        LoadFromFileCameraRaw(FileName);
        break;
    case ffPCX: LoadFromFilePCX(FileName); break;
    case ffDCX: LoadFromFileDCX(FileName); break;
    case ffTGA: LoadFromFileTGA(FileName); break;
    case ffWMF:
    case ffEMF: ImportMetafile(FileName, -1, -1, true); break;
    case ffICO: LoadFromFileICO(FileName); break;
    case ffCUR: LoadFromFileCUR(FileName); break;
    case ffDICOM: LoadFromFileDICOM(FileName); break;
    case ffVect:
    case ffLayers:
    case ffLayersObjects: LoadFromFileLayersObjects(FileName, FormatId); break;
    // Formats whose file reader is not built in.
    default: RefuseFormat(); break;
    }
}

// Loads through a registered row's Reader callback. With ReaderFailureAborts, an Exception from
// the reader only sets AbortingFlag and the load finishes normally; without it, the exception
// leaves after the finish report.
void TVistrelIO::LoadFileWithRow(const String& FileName, TVLFileFormatInfo& Row,
                                 bool ReaderFailureAborts) {
    const TLoadEntry entry(*this);
    // The previous file's name and type are cleared first, so a refused or failed load does not
    // keep them.
    FIOParams->ResetInfo();
    FIOParams->FileName.clear();
    FIOParams->FileType = 0;
    if (Row.Reader == nullptr) {
        RefuseFormat();
        return;
    }
    TVLProgressRecord progress = MakeProgressRecord();
    if (!CheckWorkingBitmap()) {
        AbortingFlag = true;
        DoFinishWork();
        return;
    }
    // The stream sits in an optional so that a file that cannot be opened raises with AbortingFlag
    // set. It leaves before the try below, so no finish is reported for it.
    std::optional<TVLWideFileStream> opened;
    try {
        opened.emplace(FileName, fmOpenRead | fmShareDenyWrite);
    } catch (...) {
        AbortingFlag = true;
        throw;
    }
    TVLWideFileStream& file = *opened;
    try {
        FIOParams->FileName = FileName;
        FIOParams->FileType = Row.FormatId;
        // The picture id from before the read lets EndPictureRead tell a fresh picture from an
        // untouched bitmap. A reader that produced nothing leaves the bitmap freed and the load
        // aborted.
        const uint64_t idBefore = FBitmap->GetPictureId();
        try {
            Row.Reader(file, *FBitmap, *FIOParams, progress, false);
        } catch (const Exception&) {
            if (!ReaderFailureAborts) throw;
            AbortingFlag = true;
        }
        EndPictureRead(idBefore);
        FIOParams->NoteLoadedOptions();
        // DPI is adjusted and given to the view only after a successful read; attached views are
        // updated either way.
        if (!AbortingFlag) {
            if (AutoAdjustDPI) AdjustDPI();
            ApplyDPIToView(FIOParams->DpiX, FIOParams->DpiY);
        }
        UpdateAttached();
    } catch (...) {
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// URLs and ".avi" files are routed before the table lookup. Rows not built in use their reader,
// with reader exceptions turned into an aborted load.
void TVistrelIO::LoadFromFile(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFile, FileName)) return;
    // Without a bitmap the call does nothing, not even a finish report.
    if (FBitmap == nullptr) return;
    const TLoadEntry entry(*this);
    if (FileName.empty()) {
        RefuseFormat();
        return;
    }
    if (GetURLType(FileName) != 0) {
        LoadFromURL(FileName);
        return;
    }
    const String ext = GetFileExtensionW(FileName, true);
    if (ext == u".avi") {
        LoadFrameOfAVI(FileName);
        return;
    }
    TVLFileFormatInfo* row = FindFileFormatInfoByExtension(ext);
    if (row == nullptr) {
        RefuseFormat();
        return;
    }
    if (row->BuiltIn)
        LoadFileById(FileName, row->FormatId);
    else
        LoadFileWithRow(FileName, *row, true);
}

// A file that does not open keeps AbortingFlag set, and the finished work is reported once. The
// file's name and type are the record's before that report, whose handler may load another file.
void TVistrelIO::LoadFrameOfAVI(const String& FileName) {
    // A failure counts only when OpenAVIFile returned 0 and set the flag. The name and type are
    // stored before either branch so that the finish handler sees them.
    const bool failed = OpenAVIFile(FileName) == 0 && AbortingFlag;
    FIOParams->FileName = FileName;
    FIOParams->FileType = ffAVI;
    if (failed)
        DoFinishWork();
    else
        LoadFromAVI(FIOParams->ImageIndex);
    // The AVI file is closed on both paths.
    CloseAVIFile();
}

// An unknown id returns without any finish report. A registered row's reader raises to the caller
// here, because ReaderFailureAborts is false.
void TVistrelIO::LoadFromFileFormat(const String& FileName, TVLFileFormatId FormatId) {
    if (Reissued(&TVistrelIO::LoadFromFileFormat, FileName, FormatId)) return;
    const TLoadEntry entry(*this);
    TVLFileFormatInfo* row = FindFileFormatInfo(FormatId);
    if (row == nullptr) return;
    if (!row->BuiltIn)
        LoadFileWithRow(FileName, *row, false);
    else if (FormatId == ffPS || FormatId == ffPDF) // write-only: the extension decides
        LoadFromFile(FileName);
    else
        LoadFileById(FileName, FormatId);
}

// A content-detected id wins; 0 (nothing recognised) falls back to the extension.
void TVistrelIO::LoadFromFileAuto(const String& FileName) {
    if (Reissued(&TVistrelIO::LoadFromFileAuto, FileName)) return;
    // The detection is the load's first work.
    const TLoadEntry entry(*this);
    const TVLFileFormatId id = DetectFileFormat(FileName, false);
    if (id != 0)
        LoadFromFileFormat(FileName, id);
    else
        LoadFromFile(FileName);
}

// ---- Saving ---------------------------------------------------------------------------------

void TVistrelIO::SaveFileLayers(const String& FileName, TVLFileFormatId FormatId) {
    // Layers need a view, vector objects a vector view; without one nothing is created.
    auto* view = dynamic_cast<TVistrelView*>(FAttachedVistrel);
    // Both casts are of the same attached object. ffVect and ffLayersObjects need the vector view,
    // and ffLayers needs the layer view.
    auto* vect = dynamic_cast<TVistrelVect*>(FAttachedVistrel);
    if (FormatId == ffLayers ? view == nullptr : vect == nullptr) {
        RefuseFormat();
        return;
    }
    try {
        // The flag is set before the file stream exists and cleared only after Commit. A throw
        // from creating, writing or committing therefore ends with it set.
        AbortingFlag = true;
        TSafeFileStream file(FileName);
        if (FormatId == ffVect)
            vect->SaveObjectsToStream(file);
        else if (FormatId == ffLayersObjects)
            vect->SaveLayersAndObjectsToStream(file, -1);
        else
            view->SaveLayersToStream(file, -1);
        file.Commit();
        AbortingFlag = false;
        // Name and type are recorded only for a committed file.
        FIOParams->FileName = FileName;
        FIOParams->FileType = FormatId;
    } catch (...) {
        AbortingFlag = true;
        DoFinishWork();
        throw;
    }
    DoFinishWork();
}

// The writer is captured by value, so the closure does not depend on Row. 24-bit RGB and bilevel
// pictures are written as they are, and others from a 24-bit copy made by SaveSource.
void TVistrelIO::SaveFileWithRow(const String& FileName, TVLFileFormatInfo& Row) {
    TVLFormatWriter writer = Row.Writer;
    FileSaver(FileName, Row.FormatId, {TVLPixelFormat::vl24RGB, TVLPixelFormat::vl1g},
              [this, writer](TStream& Stream, TVLBitmap& Bitmap, TVLProgressRecord& Progress) {
                  writer(Stream, Bitmap, *FIOParams, Progress);
              });
}

void TVistrelIO::SaveToFile(const String& FileName) {
    if (Reissued(&TVistrelIO::SaveToFile, FileName)) return;
    // An empty name returns without setting the flag or reporting a finish.
    if (FileName.empty()) return;
    const String ext = GetFileExtensionW(FileName, true);
    const TVLFileFormatId id = SaverFormatOfExtension(ext);
    switch (id) {
    case 0: {
        // A row registered at run time; without one, or without its writer, the save is
        // refused before anything is created.
        TVLFileFormatInfo* row = FindFileFormatInfoByExtension(ext);
        // Only AbortingFlag is set here; unlike the default case, no finish is reported.
        if (row == nullptr || row->Writer == nullptr)
            AbortingFlag = true;
        else
            SaveFileWithRow(FileName, *row);
        break;
    }
    case ffJPEG: SaveToFileJPEG(FileName); break;
    case ffTIFF: SaveToFileTIFF(FileName); break;
    case ffPNG: SaveToFilePNG(FileName); break;
    case ffBMP: SaveToFileBMP(FileName); break;
    case ffGIF: SaveToFileGIF(FileName); break;
    case ffJP2: SaveToFileJP2(FileName); break;
    case ffJ2K: SaveToFileJ2K(FileName); break;
    case ffPXM: SaveToFilePNM(FileName); break;
    case ffWBMP: SaveToFileWBMP(FileName); break;
    case ffPSD: SaveToFilePSD(FileName); break;
    case ffPS: SaveToFilePS(FileName); break;
    case ffPDF: SaveToFilePDF(FileName); break;
    case ffPCX: SaveToFilePCX(FileName); break;
    case ffDCX: SaveToFileDCX(FileName); break;
    case ffTGA: SaveToFileTGA(FileName); break;
    case ffICO: SaveToFileICO(FileName); break;
    // These ids reach the switch only through a built-in registered row, since the table has none.
    case ffVect:
    case ffLayers:
    case ffLayersObjects: SaveFileLayers(FileName, id); break;
    // Formats whose writer is not built in: nothing is created.
    default: RefuseFormat(); break;
    }
}
