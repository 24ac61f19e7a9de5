// GIF extension blocks: the base with its label registry, the per-frame extension list, graphic
// control, plain text, comment and application extensions (the loop extension and verbatim
// keepers for applications and labels we do not know).
#pragma once

#include "gif/GIFBlocks.h"
#include "platform/rtl/StringList.h"

class TGIFExtension;
class TGIFSubImage;

// What a registry row points at: how to make an extension of one class, and how that class
// narrows the choice by the bytes after the label.
struct TGIFExtensionClassRec;
using TGIFExtensionClass = const TGIFExtensionClassRec*;
struct TGIFExtensionClassRec {
    std::unique_ptr<TGIFExtension> (*Create)(TGIFSubImage* Frame);
    // Reads on from just after the label; answers a more specific class, the class itself, or nil.
    TGIFExtensionClass (*FindSubExtension)(TStream& Stream);
};

class TGIFExtension : public TGIFItem {
public:
    explicit TGIFExtension(TGIFSubImage* Frame);
    virtual uint8_t GetExtensionType() const = 0;
    TGIFVersion GetVersion() const override { return gv89a; }
    // Writes the introducer and the label.
    void SaveToStream(TStream& Stream) override;
    // Reads the introducer and the label and checks the label.
    void LoadFromStream(TStream& Stream) override;
    TGIFSubImage* SubImage() const { return FSubImage; }

    static void RegisterExtension(uint8_t Label, TGIFExtensionClass Class);
    // The class for the extension whose label is at the stream position (just after the
    // introducer), or nil; the position is kept.
    static TGIFExtensionClass FindExtension(TStream& Stream);

protected:
    // Reads introducer and label; raises "Invalid extension introducer" for a wrong introducer.
    static uint8_t DoReadFromStream(TStream& Stream);
    TGIFSubImage* FSubImage;
};

class TGIFExtensionList : public TGIFList {
public:
    explicit TGIFExtensionList(TGIFSubImage* Frame);
    TGIFExtension* GetExtension(int32_t Index) const;
    void SetExtension(int32_t Index, std::unique_ptr<TGIFExtension> Extension);
    void LoadFromStream(TStream& Stream, TGIFSubImage* Frame);

private:
    TGIFSubImage* FSubImage;
};

enum TDisposalMethod : uint8_t { dmNone, dmNoDisposal, dmBackground, dmPrevious };

#pragma pack(push, 1)
struct TGIFGCExtensionRec {
    uint8_t BlockSize = 4;
    uint8_t PackedFields = 0;
    uint16_t DelayTime = 0;
    uint8_t TransparentColorIndex = 0;
    uint8_t Terminator = 0;
};
struct TGIFPlainTextExtensionRec {
    uint8_t BlockSize = 12;
    uint16_t Left = 0;
    uint16_t Top = 0;
    uint16_t Width = 0;
    uint16_t Height = 0;
    uint8_t CellWidth = 0;
    uint8_t CellHeight = 0;
    uint8_t TextFGColorIndex = 0;
    uint8_t TextBGColorIndex = 0;
};
struct TGIFApplicationRec {
    char Identifier[8] = {};
    char Authentication[3] = {};
};
#pragma pack(pop)
static_assert(sizeof(TGIFGCExtensionRec) == 6 && sizeof(TGIFPlainTextExtensionRec) == 13 &&
              sizeof(TGIFApplicationRec) == 11);

class TGIFGraphicControlExtension : public TGIFExtension {
public:
    explicit TGIFGraphicControlExtension(TGIFSubImage* Frame);
    ~TGIFGraphicControlExtension() override;
    uint8_t GetExtensionType() const override { return 0xF9; }
    // Always written with block size 4.
    void SaveToStream(TStream& Stream) override;
    // Takes the first four data bytes whatever the stored block size, and skips the rest of the
    // block and any further sub-blocks up to the terminator.
    void LoadFromStream(TStream& Stream) override;

    bool GetTransparent() const { return (FGCExtension.PackedFields & 0x01) != 0; }
    void SetTransparent(bool Value);
    TColor GetTransparentColor() const;
    void SetTransparentColor(TColor Color);
    uint8_t GetTransparentColorIndex() const { return FGCExtension.TransparentColorIndex; }
    void SetTransparentColorIndex(uint8_t Index);
    uint16_t GetDelay() const { return FGCExtension.DelayTime; }
    void SetDelay(uint16_t Value) { FGCExtension.DelayTime = Value; }
    bool GetUserInput() const { return (FGCExtension.PackedFields & 0x02) != 0; }
    void SetUserInput(bool Value);
    TDisposalMethod GetDisposal() const;
    void SetDisposal(TDisposalMethod Value);

private:
    TGIFGCExtensionRec FGCExtension;
};

// Text kept as lines; written as sub-blocks of at most 255 bytes in Windows-1252.
class TGIFTextExtension : public TGIFExtension {
public:
    explicit TGIFTextExtension(TGIFSubImage* Frame);
    uint8_t GetExtensionType() const override { return 0x01; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;

    TColor GetForegroundColor() const;
    void SetForegroundColor(TColor Color);
    TColor GetBackgroundColor() const;
    void SetBackgroundColor(TColor Color);
    // Index 1 left, 2 top, 3 width, 4 height.
    uint16_t GetBounds(int32_t Index) const;
    void SetBounds(int32_t Index, uint16_t Value);
    // Index 1 width, 2 height.
    uint8_t GetCharWidthHeight(int32_t Index) const;
    void SetCharWidthHeight(int32_t Index, uint8_t Value);
    // Index 1 foreground, 2 background.
    uint8_t GetColorIndex(int32_t Index) const;
    void SetColorIndex(int32_t Index, uint8_t Value);
    TStringList& Text() { return FText; }

private:
    TGIFPlainTextExtensionRec FPlainTextExtension;
    TStringList FText;
};

class TGIFCommentExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t GetExtensionType() const override { return 0xFE; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    TStringList& Text() { return FText; }

private:
    TStringList FText;
};

class TGIFApplicationExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t GetExtensionType() const override { return 0xFF; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    virtual void SaveData(TStream& Stream) = 0;
    virtual void LoadData(TStream& Stream) = 0;

    AnsiString GetIdentifier() const;
    void SetIdentifier(const AnsiString& Value);
    AnsiString GetAuthentication() const;
    void SetAuthentication(const AnsiString& Value);

    static void RegisterExtension(const TGIFApplicationRec& Application, TGIFExtensionClass Class);
    static TGIFExtensionClass FindSubExtension(TStream& Stream);

protected:
    TGIFApplicationRec FApplicationRec;
    // Bytes of the first block beyond the 11 of the record, kept and written back.
    std::vector<uint8_t> FExtraBytes;
};

class TGIFAppExtNSLoop : public TGIFApplicationExtension {
public:
    explicit TGIFAppExtNSLoop(TGIFSubImage* Frame);
    void SaveData(TStream& Stream) override;
    void LoadData(TStream& Stream) override;
    uint16_t Loops = 0;
    uint32_t BufferSize = 0;
};

// One data sub-block, kept verbatim.
class TGIFBlock : public TObject {
public:
    explicit TGIFBlock(uint8_t Size) : FData(Size, 0) {}
    void SaveToStream(TStream& Stream) const;
    void LoadFromStream(TStream& Stream);
    uint8_t Size() const { return static_cast<uint8_t>(FData.size()); }
    const std::vector<uint8_t>& Data() const { return FData; }

private:
    std::vector<uint8_t> FData;
};

// Reads data sub-blocks up to the terminator (or the end of the stream) into Blocks, and writes
// them back followed by the terminator.
void LoadGIFBlocks(TStream& Stream, std::vector<TGIFBlock>& Blocks);
void SaveGIFBlocks(TStream& Stream, const std::vector<TGIFBlock>& Blocks);

class TGIFUnknownAppExtension : public TGIFApplicationExtension {
public:
    using TGIFApplicationExtension::TGIFApplicationExtension;
    void SaveData(TStream& Stream) override;
    void LoadData(TStream& Stream) override;
    const std::vector<TGIFBlock>& Blocks() const { return FBlocks; }

private:
    std::vector<TGIFBlock> FBlocks;
};

// An extension whose label no class is registered for: its label and sub-blocks kept verbatim.
class TGIFUnknownExtension : public TGIFExtension {
public:
    using TGIFExtension::TGIFExtension;
    uint8_t GetExtensionType() const override { return FLabel; }
    void SaveToStream(TStream& Stream) override;
    void LoadFromStream(TStream& Stream) override;
    const std::vector<TGIFBlock>& Blocks() const { return FBlocks; }

private:
    uint8_t FLabel = 0;
    std::vector<TGIFBlock> FBlocks;
};

// The registry row of class T: it makes a T and answers itself as the more specific class.
template <class T> TGIFExtensionClass ExtensionClassOf() {
    static const TGIFExtensionClassRec Rec{
        [](TGIFSubImage* Frame) -> std::unique_ptr<TGIFExtension> {
            return std::make_unique<T>(Frame);
        },
        [](TStream&) { return ExtensionClassOf<T>(); }};
    return &Rec;
}
// The application row looks at the block size and the application record to choose the class.
template <> TGIFExtensionClass ExtensionClassOf<TGIFApplicationExtension>();
