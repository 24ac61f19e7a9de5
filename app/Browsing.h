// Folder browsing: listing a folder's pictures in natural order, opening a path and stepping
// through the list.
#pragma once

#include "platform/rtl/System.h"
#include "platform/ui/Controls.h"

#include <functional>
#include <optional>
#include <vector>

class TVistrelIO;

// The extensions the viewer lists, in order.
const std::vector<String>& PictureExtensions();

// True when Path's extension, from its last dot, is one of Extensions (case aside).
bool IsListedExtension(const std::vector<String>& Extensions, const String& Path);

// The natural comparison of the file-name parts of two paths: case aside, digit runs by value;
// names equal that way are ordered by their exact text, so the order is always the same.
int32_t CompareFileNamesLogical(const String& Path1, const String& Path2);

// The full paths of Folder's files with a listed extension, read in one pass and sorted by
// CompareFileNamesLogical. Empty when the folder cannot be read.
std::vector<String> ListPictureFiles(const String& Folder, const std::vector<String>& Extensions);

// A folder opened for browsing: its pictures and the one to show first.
struct TFolderListing {
    String Folder;             // absolute, without a trailing separator (except the root)
    std::vector<String> Files; // full paths in natural order
    int32_t Index = -1;        // the picture to show; -1 when the folder holds none
};

// Path made absolute, without empty or "." components and without a trailing separator: the
// name a folder's listing gives the file.
String NormalizedPath(const String& Path);
// True when Path1 and Path2 name the same entry of the same folder, however each spells its
// folder ("..", links): the names' bytes are equal and the folders are one on the file system.
bool SameFolderEntry(const String& Path1, const String& Path2);

// What opening Path lists: a folder lists its pictures and shows the first; a file lists its
// folder and shows itself (the entry of the same name, else one differing only in case); a file
// the folder's list leaves out joins it at its natural place and is shown. A relative Path counts
// from the working folder. No value when Path does not exist.
std::optional<TFolderListing> ListOpenPath(const String& Path,
                                           const std::vector<String>& Extensions);

enum class TBrowseStep { Previous, Next, First, Last };
enum class TBrowseNotice { None, First, Last };
// Where a step goes: the index of the nearest picture in the step's direction that still exists
// (entries whose files vanished are passed over), or a notice at the list's first or last
// picture. Nothing for an empty list.
struct TStepTarget {
    int32_t Index = -1;
    TBrowseNotice Notice = TBrowseNotice::None;
};
TStepTarget StepTarget(const std::vector<String>& Files, int32_t CurrentIndex, TBrowseStep Step);

// Loads the picture file at Path into IO's bitmap: by its extension when the library knows it,
// else by what its content is (a file without an extension, or with one of no format); also by
// its content when the extension's reader finds no picture and the content is of another format.
// Cancelled, when given, tells a stop asked for from another thread, which sets IO's abort flag
// after telling it: the readings are one load, whose start clears the flag once, and Cancelled is
// asked after that, so that a stop that came before the load began is kept, never wiped.
void LoadPictureFile(TVistrelIO& IO, const String& Path,
                     const std::function<bool()>& Cancelled = {});

// The open dialog's filter: "All Images (*.jpg;...)" listing every extension, then "All files".
String OpenDialogFilter(const std::vector<String>& Extensions);

// The path a drop opens: the first dropped name, when it is a file.
std::optional<String> DroppedPath(const std::vector<String>& Files);

enum class TWheelAction { None, NextImage, PreviousImage, ZoomIn, ZoomOut };
// A wheel turn with no key or button held steps through the folder (down: next); with Ctrl held
// it zooms (up: in); any other combination does nothing.
TWheelAction WheelAction(TShiftState Shift, bool WheelUp);
