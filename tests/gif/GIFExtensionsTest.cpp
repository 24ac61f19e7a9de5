// Extensions: the registries, each extension's bytes, and blocks we do not know kept verbatim.
#include "gif/GIFExtensions.h"
#include "gif/GIFFrame.h"
#include "gif/GIFImage.h"
#include "tests/gif/GIFTesting.h"

#include <gtest/gtest.h>

using namespace gif_test;

namespace {

// A 1 x 1 GIF with Extensions before its only image.
std::string GifWith(const std::string& Extensions) {
    // Lengths are given explicitly because the bytes contain zeros. Extensions sit between a fixed
    // 19-byte prefix and a 16-byte image-and-trailer suffix.
    std::string s("GIF89a\x01\x00\x01\x00\x80\x00\x00\x00\x00\x00\xff\xff\xff", 19);
    s += Extensions;
    s += std::string("\x2c\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 16);
    return s;
}

// Saves one extension to a memory stream and returns exactly the bytes written.
std::string SavedExtension(TGIFExtension& Extension) {
    TMemoryStream stream;
    Extension.SaveToStream(stream);
    return std::string(static_cast<const char*>(stream.Memory()),
                       static_cast<size_t>(stream.GetSize()));
}

} // namespace

TEST(GIFExtensions, BytesOfEachKind) {
    TGIFImage image;
    TGIFSubImage frame(&image);
    TGIFAppExtNSLoop loop(&frame);
    EXPECT_EQ(SavedExtension(loop), std::string("\x21\xFF\x0B"
                                                "NETSCAPE2.0\x03\x01\x00\x00\x00",
                                                19));
    TGIFCommentExtension comment(&frame);
    comment.Text().Add(u"abc");
    // The empty line adds no data sub-block; only "abc" is written, preceded by its length 3.
    comment.Text().Add(u"");
    EXPECT_EQ(SavedExtension(comment), std::string("\x21\xFE\x03"
                                                   "abc\x00",
                                                   7));
    TGIFCommentExtension accented(&frame);
    // Each of the two characters is saved as a single byte, so the block length is 2.
    accented.Text().Add(u"\u00e9\u20ac");
    EXPECT_EQ(SavedExtension(accented), std::string("\x21\xFE\x02\xE9\x80\x00", 6));
    TGIFGraphicControlExtension gce(&frame);
    // Delay, disposal and the user-input flag all land in the 8 bytes checked below, with the
    // delay stored low byte first.
    gce.SetDelay(0x1234);
    gce.SetDisposal(dmBackground);
    gce.SetUserInput(true);
    EXPECT_EQ(SavedExtension(gce), std::string("\x21\xF9\x04\x0A\x34\x12\x00\x00", 8));
}

TEST(GIFExtensions, LoadsAndSavesBack) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        std::string SavedAs;
        const char16_t* Warning;
    };
    const std::string loop0("\x21\xFF\x0B"
                            "NETSCAPE2.0\x03\x01\x00\x00\x00",
                            19);
    const std::string animexts("\x21\xFF\x0B"
                               "ANIMEXTS1.0\x03\x01\x05\x00\x00",
                               19);
    const std::string otherApp("\x21\xFF\x0B"
                               "XMP DataXMP\x02\x61\x62\x01\x63\x00",
                               20);
    const std::string longApp("\x21\xFF\x0D"
                              "NETSCAPE2.0xy\x03\x01\x00\x00\x00",
                              21);
    const std::string unknown("\x21\x77\x03\x01\x02\x03\x00", 7);
    const std::string text("\x21\x01\x0C\x01\x00\x02\x00\x08\x00\x08\x00\x04\x04\x00\x00"
                           "\x02hi\x00",
                           19);
    // Each case is wrapped by GifWith, loaded, checked for warnings and saved again. SavedAs
    // differs from Bytes only in the cases whose names give a block size that is written back
    // differently.
    const TCase cases[] = {
        {"loop", loop0, loop0, nullptr},
        {"animexts", animexts, animexts, nullptr},
        {"other application", otherApp, otherApp, nullptr},
        {"long application block", longApp, longApp, nullptr},
        {"unknown label", unknown, unknown, u"Unknown extension type"},
        {"plain text", text, text, nullptr},
        {"application size 10",
         std::string("\x21\xFF\x0A"
                     "ABCDEFGH12\x00",
                     14),
         std::string("\x21\xFF\x0B"
                     "ABCDEFGH12\x00\x00",
                     15),
         nullptr},
        {"control block size 5", std::string("\x21\xF9\x05\x01\x02\x00\x00\x07\x00", 9),
         std::string("\x21\xF9\x04\x01\x02\x00\x00\x00", 8), nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage image;
        TWarnings warnings;
        // Collects every message the image raises while loading.
        warnings.Attach(image);
        LoadBytes(image, GifWith(c.Bytes));
        ASSERT_EQ(image.Images().GetCount(), 1);
        // Every case, known or not, must become exactly one extension of the single frame.
        ASSERT_EQ(image.Images().GetImage(0)->Extensions().GetCount(), 1);
        if (c.Warning != nullptr) {
            EXPECT_TRUE(warnings.Has(c.Warning));
        } else {
            EXPECT_TRUE(warnings.Messages.empty());
        }
        const std::string saved = SaveBytes(image);
        // The whole file is compared, so the extension must come back in place and nothing else
        // may change.
        EXPECT_EQ(saved, GifWith(c.SavedAs));
    }
}

TEST(GIFExtensions, ClassesFromTheRegistries) {
    TGIFImage image;
    LoadBytes(image, GifWith(std::string("\x21\xFF\x0B"
                                         "ANIMEXTS1.0\x03\x01\x05\x00\x00",
                                         19) +
                             std::string("\x21\xF9\x04\x01\x00\x00\x00\x00", 8)));
    TGIFSubImage* frame = image.Images().GetImage(0);
    auto* loop = dynamic_cast<TGIFAppExtNSLoop*>(frame->Extensions().GetExtension(0));
    ASSERT_NE(loop, nullptr);
    // The ANIMEXTS block is read by the same loop class, which keeps that block's own identifier
    // and authentication code.
    EXPECT_EQ(loop->Loops, 5);
    EXPECT_EQ(loop->GetIdentifier(), "ANIMEXTS");
    EXPECT_EQ(loop->GetAuthentication(), "1.0");
    // The control block is also taken as the frame's graphic control extension, and its flag makes
    // both the frame and the image transparent.
    EXPECT_EQ(frame->GraphicControlExtension(), frame->Extensions().GetExtension(1));
    EXPECT_TRUE(frame->Transparent());
    EXPECT_TRUE(image.GetIsTransparent());
    EXPECT_EQ(image.GetVersion(), gv89a);
}

TEST(GIFExtensions, IdentifierFields) {
    TGIFImage image;
    TGIFSubImage frame(&image);
    TGIFAppExtNSLoop loop(&frame);
    loop.SetIdentifier("AB");
    std::string saved = SavedExtension(loop);
    // A short identifier is stored as given: in the 8-byte field, "AB" is followed by a zero and
    // then spaces.
    EXPECT_EQ(saved.substr(3, 8), std::string("AB\0     ", 8));
    // An 11-character string fills the identifier and the authentication code together.
    loop.SetIdentifier("NETSCAPE2.0");
    saved = SavedExtension(loop);
    EXPECT_EQ(saved.substr(3, 11), "NETSCAPE2.0");
}

TEST(GIFExtensions, BrokenBlocks) {
    struct TCase {
        const char* Name;
        std::string Bytes;
        const char16_t* Error;
    };
    const TCase cases[] = {
        {"application size 9",
         std::string("\x21\xFF\x09"
                     "ABCDEFGHI\x00",
                     13),
         u"Unsupported Application Extension block size"},
        {"loop sub-block too short",
         std::string("\x21\xFF\x0B"
                     "NETSCAPE2.0\x02\x01\x00\x00",
                     18),
         u"Invalid GIF data"},
        {"comment cut",
         std::string("\x21\xFE\x09"
                     "ab",
                     5),
         u"Premature end of data"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TGIFImage image;
        try {
            // Cutting at 19 plus the block length drops the image and trailer, so reading ends
            // right after the bytes under test.
            LoadBytes(image, GifWith(c.Bytes).substr(0, 19 + c.Bytes.size()));
            ADD_FAILURE() << "no error";
        } catch (const GIFException& e) {
            // The message must match exactly, so each failure is told apart by its own text.
            EXPECT_EQ(e.Message(), c.Error);
        }
    }
}

TEST(GIFExtensions, ControlExtensionColours) {
    TGIFImage image;
    TWarnings warnings;
    warnings.Attach(image);
    // Two global colours, so the valid indices are 0 and 1.
    image.GetColorMap().Add(RGB(1, 2, 3));
    image.GetColorMap().Add(RGB(4, 5, 6));
    auto frame = std::make_unique<TGIFSubImage>(&image);
    auto gce = std::make_unique<TGIFGraphicControlExtension>(frame.get());
    // 5 is out of range: a warning is raised and the index stays 0.
    gce->SetTransparentColorIndex(5);
    EXPECT_TRUE(warnings.Has(u"Invalid color index"));
    EXPECT_EQ(gce->GetTransparentColorIndex(), 0);
    // A colour that is not in the map gets appended, becoming index 2.
    gce->SetTransparentColor(RGB(9, 9, 9));
    EXPECT_EQ(gce->GetTransparentColorIndex(), 2);
    EXPECT_EQ(gce->GetTransparentColor(), RGB(9, 9, 9));
    TGIFTextExtension text(frame.get());
    // Setting a text foreground colour also appends one, so the map now holds 4.
    text.SetForegroundColor(RGB(7, 7, 7));
    EXPECT_EQ(image.GetColorMap().Count(), 4);
    EXPECT_EQ(text.GetForegroundColor(), RGB(7, 7, 7));
    // The flag already shows on the frame while gce is not yet in its list.
    gce->SetTransparent(true);
    EXPECT_TRUE(frame->Transparent());
    frame->Extensions().Add(std::move(gce));
    // Clearing the list removes the control extension; afterwards the frame reports neither one
    // nor any transparency.
    frame->Extensions().Clear();
    EXPECT_FALSE(frame->Transparent());
    EXPECT_EQ(frame->GraphicControlExtension(), nullptr);
}
