// Picture captions: the one-line captions of a folder's pictures, kept in the folder's hidden
// ".description" file (UTF-8 with a byte-order mark, a "name=caption" line per picture), and the
// edit of one picture's caption.
#pragma once

#include "platform/rtl/StringList.h"
#include "platform/rtl/SysUtils.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The caption file of Folder.
String CaptionFileName(const String& Folder);

// Index of the first line that begins with FileName followed by "="; -1 when none. Names are
// compared exactly, as the file system tells files apart: "A.jpg" and "a.jpg" are two pictures
// with a line each. A name holding "=", CR or LF is looked for in its escaped form (each such
// byte as "/" and two hex digits, as lines are written) first, then as it is (how a name holding
// "=" was written before).
int32_t IndexOfCaption(const TStringList& Lines, const String& FileName);
// FileName as a caption line names it: "=", CR and LF each written as "/" and two hex digits.
String CaptionLineName(const String& FileName);

// A caption committed while another program held its folder's lock, waiting to be written: the
// text typed for the picture at Path, whose edit began from Start (none: no line); or, Removal,
// the deletion of the line of the picture at Path, which was deleted, while the line still holds
// Start, the caption it had then (none: no line, nothing to delete).
struct TPendingCaption {
    String Path;
    String Text;
    std::optional<String> Start;
    bool Removal = false;
};

// A caption that could not be saved, and why.
struct TCaptionNotSaved {
    String Path;
    String Reason;
};

class TCaptions {
public:
    // The lines of the open folder's caption file (the "Captions" list of the main window).
    const TStringList& Lines() const { return FLines; }
    const String& Folder() const { return FFolder; }

    // Reads Folder's caption file (none: no lines). An open edit is dropped first. A file that
    // exists but cannot be read leaves no lines and returns false; no change writes over a file
    // that cannot be read, so that no save can replace it with fewer lines.
    // A line that is not UTF-8 is written back with the bytes it had until it is edited, so that a
    // save never changes another picture's caption. Its name and its text are read each by its
    // own rule: the name as the file system's bytes (a name that is not UTF-8, as this program
    // writes it) or as Windows-1252, the text as UTF-8 or, when it is not, as Windows-1252 (a
    // file another program wrote in a single-byte code page); a file that holds such a text gets
    // no byte-order mark added.
    // Each line keeps the end it has in the file (CR LF, LF or CR) through every rewrite, so that
    // only a changed line differs; a new line ends as most lines of the file do (CR LF in a new
    // file).
    bool LoadCaptions(const String& Folder);
    // Reads the open folder's caption file again when it changed since it was last read (its
    // size, write or change time, or the file itself: another program or viewer wrote it), so
    // that the lines are what the file holds now. True when it read. It never waits: while
    // another program holds the folder's lock (a rewrite under way), the lines stay and
    // ReadPending tells that the file is to be read again.
    bool ReadIfChanged();
    // True when the last ReadIfChanged found a change it could not read yet.
    bool ReadPending() const { return FReadPending; }
    // Forgets the folder and its lines; an open edit is dropped (captions waiting to be written
    // stay).
    void Clear();
    // Writes the lines to the caption file (through a new file renamed over it), or deletes the
    // file when no line is left. Nothing without a folder or when the file could not be read.
    // Raises the file errors of the write or the delete. The file as written is what the lines
    // were last read from: ReadIfChanged does not read it again.
    void SaveCaptions();

    // The caption of the picture at Path (a full path in the open folder); none without a line.
    std::optional<String> CaptionOf(const String& Path) const;
    // A line "name=caption" for each of Paths that has a caption (CaptionOf), its name as
    // CaptionLineName writes it, so that no line begins with another picture's name and "=":
    // each picture's own caption without the folder's names (the strip's search).
    TStringList ResolvedLines(const std::vector<String>& Paths) const;

    // Starts editing the caption of the picture at Path (a full path). False, and nothing
    // changes, when Path is empty or an edit is already open. The file is read again first
    // (another program or window may have changed it since the folder was opened), so that the
    // edit starts from the picture's line as the file holds it now. That read never waits: while
    // another program holds the folder's lock, the edit starts from the lines read before, and
    // the commit keeps whatever that program changed.
    bool BeginCaptionEdit(const String& Path);
    bool IsEditing() const { return FEditing; }
    const String& EditPath() const { return FEditPath; }
    // The text the open edit starts from: the caption still waiting to be written for its
    // picture (a removal is none), else the picture's caption (empty without one).
    String EditStartText() const;
    // Esc sets it, Enter clears it; the commit then drops or stores the text.
    void SetEditCancelled(bool Value) { FEditCancelled = Value; }
    // Ends the edit. Unless cancelled: the file is read again (another window may have changed
    // it), then a picture without a line gets "name=Text" (also for an empty text); with a line,
    // an empty text deletes it and any other text replaces its value; then the file is saved.
    // A line that someone else changed since the edit began is never replaced silently: a Text
    // left as the edit began, or an empty one, writes nothing (their line, or its absence,
    // stays), and another Text follows the other's text after " / ", so that both are kept (the
    // other's text deleted or empty, Text stands alone). A
    // Text holding "=" goes into a line of the later form, after the file's mark line, where no
    // name of the folder that holds "=" can take it.
    // An edit of a picture outside the open folder writes nothing. Returns the caption label's
    // new text: Text, except when a line was deleted or nothing was stored (no value). Raises the
    // file errors of the read and of the save; the lines are then those of the file.
    // The folder's lock is waited for at most Patience (none by default): while another program
    // holds it, nothing is read or written and no value is returned; the text waits to be
    // written (Pending, WritePending), by these same rules against the file as it is then. The
    // edit of a picture whose caption waits replaces that caption, and began from its text; one
    // whose line waits for its removal (another file now has the deleted picture's name) waits
    // behind it, so that the removal never takes the new line.
    std::optional<String> CommitCaptionEdit(const String& Text,
                                            std::chrono::milliseconds Patience = {});
    // The captions waiting for their folder's lock, in the order they were committed.
    const std::vector<TPendingCaption>& Pending() const { return FPending; }
    // Writes the waiting captions and removals as CommitCaptionEdit and RemoveCaption do, each
    // under its folder's lock, the open folder or another, waited for at most Patience; one whose
    // lock is still held waits on, as does every later one of its picture, and the caption of the
    // picture being edited (its commit takes it over). A caption that cannot be saved is dropped
    // and returned with the reason.
    std::vector<TCaptionNotSaved> WritePending(std::chrono::milliseconds Patience = {});

    // Deletes the caption line of the picture at Path and saves, when the file, read again, has
    // one; a caption still waiting to be written for the picture goes too. The folder's lock is
    // waited for at most Patience (none by default): while another program holds it, the removal
    // waits to be done (Pending, WritePending), and then deletes the line only if it still holds
    // the caption it had when the removal was asked (as last read while the lock was held): a
    // line another program wrote meanwhile, for a new file of that name, stays. Raises as the
    // commit does.
    void RemoveCaption(const String& Path, std::chrono::milliseconds Patience = {});

private:
    bool InFolder(const String& Path) const;
    void EndEdit();
    // Reads the open folder's caption file into the lines afresh; false (and read-only) when the
    // file exists but cannot be read.
    bool ReadLines();
    void ClearLines();
    // What ChangeFile did: saved the changed lines, found nothing to change, or did nothing since
    // another program held the folder's lock.
    enum class TChange { Saved, Unchanged, Busy };
    // Under the folder's lock, waited for at most Patience: the lines read again, Change applied
    // to them and, when it returns true, saved. Raises EReadError with the reason when the file
    // cannot be read (it is never written over then), and the file errors of the save.
    TChange ChangeFile(const std::function<bool()>& Change, std::chrono::milliseconds Patience);
    // Writes Caption by the edit's rules (a removal: deletes the picture's line) under the open
    // folder's lock, waited for at most Patience; false, and nothing done, while another program
    // holds it. Label: the caption label's new text, as CommitCaptionEdit returns it. Raises as
    // ChangeFile.
    bool WriteCaption(const TPendingCaption& Caption, std::chrono::milliseconds Patience,
                      std::optional<String>& Label);
    void ReadCaptionFile(const String& FileName);
    // The first line of FileName: by its text or, for a line kept as bytes, by the name's bytes
    // on the file system; failing those, a line kept as bytes that holds the name in
    // Windows-1252, unless its bytes name another file of the folder.
    // NameLength: the name's length in the line (in bytes for a line kept as bytes).
    int32_t LineOf(const String& FileName, size_t& NameLength) const;
    // True when a file of the folder is named by more of Line than its first NameLength
    // characters, up to a later "=": the line is then that file's.
    template <class StringT> bool LongerNameExists(const StringT& Line, size_t NameLength) const;
    // The line changes: each keeps FBytes, FLaterForm and FEnds in step with FLines. A line of the
    // later form goes after every line of the earlier form; one of the earlier form put in the
    // later form moves there. A line put keeps its end.
    void AddLine(const String& Line, bool LaterForm, std::string End);
    void PutLine(int32_t Index, const String& Line, bool LaterForm);
    void DeleteLine(int32_t Index);

    String FFolder;
    TStringList FLines;
    // Per line: the bytes it was read from when they were not UTF-8, until the line changes; the
    // caption's text is read from them.
    std::vector<std::optional<std::string>> FBytes;
    // Per line: written in the later form, after the file's mark line, with its name ending at its
    // first "="; a line of the earlier form may name a picture whose name holds "=" as it is.
    std::vector<bool> FLaterForm;
    // Per line: the end it was read with ("\r\n", "\n" or "\r"; none for a last line without one).
    std::vector<std::string> FEnds;
    // The end most lines of the file have, which a new line takes.
    std::string FLineEnd = "\r\n";
    // The end of the file's mark line (empty when it is the last line, without one); none when the
    // file has no mark line. A second mark line is an ordinary line of the later form.
    std::optional<std::string> FMarkEnd;
    // The file's mark line is its last line: it is written back while no line follows it.
    bool FMarkLast = false;
    // The caption file as it was when the lines were read (none: no file).
    std::optional<TFileStatus> FStamp;
    // How the file was written, kept by every rewrite: UTF-8 with or without its mark, or UTF-16
    // of either byte order, with its mark. A new file is UTF-8 with the mark.
    enum class TFileEncoding { Utf8Marked, Utf8, Utf16LittleEndian, Utf16BigEndian };
    TFileEncoding FEncoding = TFileEncoding::Utf8Marked;
    bool FReadOnly = false;
    bool FReadPending = false;
    // Why the last read of the file failed (with FReadOnly).
    String FReadError;
    bool FEditing = false;
    bool FEditCancelled = false;
    String FEditPath;
    // The picture's caption when the edit began (none: no line).
    std::optional<String> FEditStart;
    std::vector<TPendingCaption> FPending;
};
