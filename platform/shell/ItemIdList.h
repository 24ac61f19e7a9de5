// Item-ID lists: the shell's names of files and folders. Here an item is one component of a
// file path: a 16-bit little-endian size (the two size bytes included) followed by the
// component's UTF-16 units; a list is its items back to back, ended by a zero size. The absolute
// list of a path starts below the root folder "/", which itself is the empty list.
#pragma once

#include "platform/ui/Ole.h"

#include <vector>

struct SHITEMID {
    uint16_t cb;
    uint8_t abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};

// Bytes of the list, terminator included; 0 for nil.
uint32_t ILGetSize(const ITEMIDLIST* pidl);
// Lists live in the task allocator.
void ILFree(ITEMIDLIST* pidl);
ITEMIDLIST* ILClone(const ITEMIDLIST* pidl);
// The part of Child below Parent (a pointer into Child) when Parent's items begin Child; nil
// otherwise.
const ITEMIDLIST* ILFindChild(const ITEMIDLIST* Parent, const ITEMIDLIST* Child);

// The last item of the list (the terminator itself for an empty list); nil for nil.
ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl);
// Cuts the last item off in place; false for nil or an empty list.
bool ILRemoveLastID(ITEMIDLIST* pidl);
// A new list of First's items followed by Second's (either may be nil); nil when both are.
ITEMIDLIST* ILCombine(const ITEMIDLIST* First, const ITEMIDLIST* Second);
// The components named by the list's items, in order.
std::vector<String> ILItemNames(const ITEMIDLIST* pidl);
// A new list of one item per name; nil when a name cannot be held by an item.
ITEMIDLIST* ILFromNames(const std::vector<String>& Names);

// The absolute list of an existing file or folder, given by its absolute path. E_INVALIDARG for
// a relative path or one with "." or ".." components, E_FAIL when nothing exists there,
// E_OUTOFMEMORY when the list cannot be allocated; *ppidl is nil on failure.
HRESULT SHParseDisplayName(const String& Path, ITEMIDLIST** ppidl);
