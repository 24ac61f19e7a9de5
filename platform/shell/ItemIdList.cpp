// Item-ID lists over the components of file paths.
#include "platform/shell/ItemIdList.h"

#include "platform/rtl/SysUtils.h"

#include <cstring>
#include <filesystem>
#include <vector>

namespace {

// The zero size that ends a list; ILGetSize counts it, and ILCombine drops First's copy of it so
// that Second's terminator ends the result.
constexpr uint32_t TerminatorSize = 2;
// The largest component an item can hold: its size must fit in 16 bits.
constexpr size_t MaxComponentUnits = (0xFFFF - 2) / 2;

// Copied rather than read through a uint16_t pointer, since items lie back to back and a size may
// sit at an odd address.
uint16_t ItemSize(const uint8_t* Item) {
    uint16_t cb;
    std::memcpy(&cb, Item, 2);
    return cb;
}

// Splits from index 1, past the leading slash, and drops empty parts from doubled or trailing
// slashes: "/a//b/" gives {"a", "b"}, and "/" gives none, the root's empty list.
std::vector<String> PathComponents(const String& Path) {
    std::vector<String> parts;
    size_t start = 1;
    while (start <= Path.size()) {
        size_t end = Path.find(u'/', start);
        if (end == String::npos) end = Path.size();
        if (end > start) parts.push_back(Path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

uint32_t ILGetSize(const ITEMIDLIST* pidl) {
    if (pidl == nullptr) return 0;
    const auto* at = reinterpret_cast<const uint8_t*>(pidl);
    uint32_t size = 0;
    // Adds item sizes until a zero size is read: items of 4 and 6 bytes give 10, plus 2 for the
    // terminator, 12.
    for (uint16_t cb = ItemSize(at); cb != 0; cb = ItemSize(at + size)) size += cb;
    return size + TerminatorSize;
}

void ILFree(ITEMIDLIST* pidl) {
    CoTaskMemFree(pidl);
}

ITEMIDLIST* ILClone(const ITEMIDLIST* pidl) {
    if (pidl == nullptr) return nullptr;
    const uint32_t size = ILGetSize(pidl);
    void* copy = CoTaskMemAlloc(size);
    if (copy != nullptr) std::memcpy(copy, pidl, size);
    return static_cast<ITEMIDLIST*>(copy);
}

const ITEMIDLIST* ILFindChild(const ITEMIDLIST* Parent, const ITEMIDLIST* Child) {
    if (Parent == nullptr || Child == nullptr) return nullptr;
    const auto* p = reinterpret_cast<const uint8_t*>(Parent);
    const auto* c = reinterpret_cast<const uint8_t*>(Child);
    // Each of Parent's items must equal Child's at the same place, size included. When Parent's
    // terminator is reached, c points at the rest of Child, so two equal lists give Child's
    // terminator (an empty list), not nil.
    for (uint16_t cb = ItemSize(p); cb != 0; cb = ItemSize(p)) {
        if (ItemSize(c) != cb || std::memcmp(p, c, cb) != 0) return nullptr;
        p += cb;
        c += cb;
    }
    return reinterpret_cast<const ITEMIDLIST*>(c);
}

ITEMIDLIST* ILFindLastID(const ITEMIDLIST* pidl) {
    if (pidl == nullptr) return nullptr;
    auto* at = reinterpret_cast<uint8_t*>(const_cast<ITEMIDLIST*>(pidl));
    uint8_t* last = at;
    // For an empty list the loop never runs and last stays on the terminator.
    for (uint16_t cb = ItemSize(at); cb != 0; cb = ItemSize(at)) {
        last = at;
        at += cb;
    }
    return reinterpret_cast<ITEMIDLIST*>(last);
}

bool ILRemoveLastID(ITEMIDLIST* pidl) {
    if (pidl == nullptr || pidl->mkid.cb == 0) return false;
    // A zero size written over the last item's size makes it the terminator; the block keeps its
    // allocation, only ILGetSize shrinks.
    std::memset(ILFindLastID(pidl), 0, TerminatorSize);
    return true;
}

ITEMIDLIST* ILCombine(const ITEMIDLIST* First, const ITEMIDLIST* Second) {
    if (First == nullptr && Second == nullptr) return nullptr;
    // With First of 12 bytes and Second of 8, the result takes 10 + 8 = 18 bytes; a nil Second
    // adds just the two terminator bytes.
    const uint32_t first = First != nullptr ? ILGetSize(First) - TerminatorSize : 0;
    const uint32_t second = Second != nullptr ? ILGetSize(Second) : TerminatorSize;
    auto* list = static_cast<uint8_t*>(CoTaskMemAlloc(first + second));
    if (list == nullptr) return nullptr;
    if (first != 0) std::memcpy(list, First, first);
    if (Second != nullptr)
        std::memcpy(list + first, Second, second);
    else
        std::memset(list + first, 0, TerminatorSize);
    return reinterpret_cast<ITEMIDLIST*>(list);
}

std::vector<String> ILItemNames(const ITEMIDLIST* pidl) {
    std::vector<String> names;
    if (pidl == nullptr) return names;
    const auto* at = reinterpret_cast<const uint8_t*>(pidl);
    // A size below 2 ends the walk; an odd size rounds the unit count down: cb 7 gives 2 units.
    for (uint16_t cb = ItemSize(at); cb >= 2; cb = ItemSize(at)) {
        String name((cb - 2u) / 2u, u'\0');
        std::memcpy(name.data(), at + 2, name.size() * 2);
        names.push_back(std::move(name));
        at += cb;
    }
    return names;
}

ITEMIDLIST* ILFromNames(const std::vector<String>& Names) {
    size_t size = TerminatorSize;
    for (const String& name : Names) {
        // This limit keeps 2 + 2 × units within 16 bits: 32766 units make an item of 65534 bytes.
        if (name.size() > MaxComponentUnits) return nullptr;
        size += 2 + 2 * name.size();
    }
    auto* list = static_cast<uint8_t*>(CoTaskMemAlloc(size));
    if (list == nullptr) return nullptr;
    uint8_t* at = list;
    for (const String& name : Names) {
        const auto cb = static_cast<uint16_t>(2 + 2 * name.size());
        std::memcpy(at, &cb, 2);
        std::memcpy(at + 2, name.data(), 2 * name.size());
        at += cb;
    }
    std::memset(at, 0, TerminatorSize);
    return reinterpret_cast<ITEMIDLIST*>(list);
}

HRESULT SHParseDisplayName(const String& Path, ITEMIDLIST** ppidl) {
    if (ppidl == nullptr) return E_POINTER;
    *ppidl = nullptr;
    if (Path.empty() || Path[0] != u'/') return E_INVALIDARG;
    const std::vector<String> parts = PathComponents(Path);
    // Components are checked before the file system is touched, so a bad path never reaches
    // symlink_status.
    for (const String& part : parts)
        if (part == u"." || part == u".." || part.size() > MaxComponentUnits) return E_INVALIDARG;
    std::error_code error;
    // symlink_status does not follow a final link, so a dangling link still counts as existing;
    // the error_code form keeps a failed look from throwing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(FileSystemName(Path), error)))
        return E_FAIL;
    *ppidl = ILFromNames(parts);
    return *ppidl != nullptr ? S_OK : E_OUTOFMEMORY;
}
