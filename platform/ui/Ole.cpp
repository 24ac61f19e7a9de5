// Reference counts, the task allocator, media release and the clipboard format names.
#include "platform/ui/Ole.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

// Only the first field differs between the interface ids below; the middle fields are zero and the
// trailing bytes are fixed.
constexpr TGUID OleGuid(uint32_t D1) {
    return TGUID{D1, 0, 0, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
}

// Counts balanced OleInitialize calls: only the caller that moves it from 0 gets S_OK, every later
// one S_FALSE.
std::atomic<int32_t> OleUsers{0};

// Registered format names; the id of entry i is FirstRegisteredFormat + i.
constexpr uint32_t FirstRegisteredFormat = 0xC000;
constexpr size_t RegisteredFormatLimit = 0x4000;
std::mutex FormatLock;

// Allocated once and never destroyed, so the list outlives static destruction.
std::vector<String>& FormatNames() {
    static auto* names = new std::vector<String>;
    return *names;
}

// Folds only ASCII a to z, so any other character must match exactly.
bool SameNameIgnoringCase(const String& A, const String& B) {
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; };
        if (fold(A[i]) != fold(B[i])) return false;
    }
    return true;
}

} // namespace

const IID IID_IUnknown = OleGuid(0x00000000);
const IID IID_IEnumFORMATETC = OleGuid(0x00000103);
const IID IID_IDataObject = OleGuid(0x0000010E);
const IID IID_IDropSource = OleGuid(0x00000121);
const IID IID_IDropTarget = OleGuid(0x00000122);

EOleSysError::EOleSysError(HRESULT Code)
    : Exception(u"OLE error " + IntToHex(static_cast<uint32_t>(Code), 8)), FErrorCode(Code) {}

void OleCheck(HRESULT Result) {
    if (FAILED(Result)) throw EOleSysError(Result);
}

bool IsEqualGUID(const TGUID& A, const TGUID& B) {
    return std::memcmp(&A, &B, sizeof(TGUID)) == 0;
}

HRESULT OleInitialize(void*) {
    return OleUsers.fetch_add(1) == 0 ? S_OK : S_FALSE;
}

void OleUninitialize() {
    OleUsers.fetch_sub(1);
}

HRESULT CoCreateInstance(const CLSID&, IUnknown*, DWORD, const IID&, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    return REGDB_E_CLASSNOTREG;
}

// A zero-byte request still allocates one byte, so success never yields a null pointer for size 0.
void* CoTaskMemAlloc(size_t Bytes) {
    return std::malloc(Bytes == 0 ? 1 : Bytes);
}

// Size 0 becomes 1, so the block is kept rather than freed.
void* CoTaskMemRealloc(void* Block, size_t Bytes) {
    return std::realloc(Block, Bytes == 0 ? 1 : Bytes);
}

void CoTaskMemFree(void* Block) {
    std::free(Block);
}

void ReleaseStgMedium(STGMEDIUM* pmedium) {
    if (pmedium == nullptr) return;
    // A stream or storage is released whether or not it is shared; an HGLOBAL is freed only when
    // pUnkForRelease is unset, which is then released in its place.
    const bool shared = pmedium->pUnkForRelease != nullptr;
    if ((pmedium->tymed == TYMED_ISTREAM || pmedium->tymed == TYMED_ISTORAGE) &&
        pmedium->pstm != nullptr)
        pmedium->pstm->Release();
    else if (pmedium->tymed == TYMED_HGLOBAL && !shared)
        GlobalFree(pmedium->hGlobal);
    if (shared) pmedium->pUnkForRelease->Release();
    *pmedium = STGMEDIUM{};
}

uint32_t RegisterClipboardFormatW(const String& Name) {
    if (Name.empty()) return 0;
    const std::lock_guard guard(FormatLock);
    std::vector<String>& names = FormatNames();
    // Re-registering a name returns its old id: "Foo" then "FOO" both give 0xC000.
    for (size_t i = 0; i < names.size(); ++i)
        if (SameNameIgnoringCase(names[i], Name))
            return FirstRegisteredFormat + static_cast<uint32_t>(i);
    // 0xC000 + 0x4000 is 0x10000, so this limit keeps every id within CLIPFORMAT's 16 bits.
    if (names.size() == RegisteredFormatLimit) return 0;
    names.push_back(Name);
    return FirstRegisteredFormat + static_cast<uint32_t>(names.size() - 1);
}

String GetClipboardFormatNameW(uint32_t Format) {
    const std::lock_guard guard(FormatLock);
    const std::vector<String>& names = FormatNames();
    // The lower bound is checked first, so the unsigned subtraction cannot wrap; a standard format
    // such as 13 gets an empty name.
    if (Format < FirstRegisteredFormat || Format - FirstRegisteredFormat >= names.size())
        return {};
    return names[Format - FirstRegisteredFormat];
}
