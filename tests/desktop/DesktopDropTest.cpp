// Drops from the desktop, delivered as Qt delivers them to a registered window.
#include "tests/components/DropTestSupport.h"

#include "components/SVDropTarget.h"
#include "platform/shell/DropFiles.h"
#include "platform/ui/Forms.h"
#include "platform/ui/MimeFormats.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <QWidget>

namespace {

// The client of the window titled Caption, when it takes drops. Windows of earlier tests may
// still wait for their deletion, so the title tells ours.
QWidget* DropWidget(const QString& Caption) {
    // Walks every widget of the application and returns the first one that accepts drops and whose
    // top-level window carries Caption; once the target is unregistered the client stops
    // accepting, so the lookup gives null.
    for (QWidget* widget : QApplication::allWidgets())
        if (widget->acceptDrops() && widget->window()->windowTitle() == Caption) return widget;
    return nullptr;
}

// A title no other window of the process has had.
QString NewCaption() {
    // Static, so the number keeps rising across fixtures and tests: the first SetUp gets "drop
    // here 1", the next "drop here 2", and so on.
    static int windows = 0;
    return QStringLiteral("drop here %1").arg(++windows);
}

class DesktopDrop : public testing::Test {
protected:
    void SetUp() override {
        Caption = NewCaption();
        Form.SetBounds(0, 0, 200, 150);
        Form.SetCaption(Caption.toStdU16String());
        Target.SetDragTypes(DragTypeSet(dtCopy));
        // Counts each drop and keeps its point, so the tests can check that one drop fires the
        // handler exactly once, at (30, 40).
        Target.OnDrop = [this](TObject*, TShiftState, TPoint& Point, DWORD&) {
            ++Drops;
            DropPoint = Point;
        };
        // Registered only after the drag types and the handler are set, so the first drop already
        // sees both.
        Target.Register(&Form);
    }
    // Enter, move and drop at (30, 40) of the client; the action the window accepted.
    Qt::DropAction DragAndDrop(QMimeData& Mime) {
        QWidget* widget = DropWidget(Caption);
        // EXPECT_NE only records the failure; the return below keeps the events from going to a
        // null widget and reports IgnoreAction.
        EXPECT_NE(widget, nullptr);
        if (widget == nullptr) return Qt::IgnoreAction;
        const QPointF at(30, 40);
        // Copy and move are both offered; with the target's drag types set to dtCopy, an accepted
        // drop is expected to come back as CopyAction.
        const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at.toPoint(), offered, &Mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &enter);
        QDragMoveEvent move(at.toPoint(), offered, &Mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &move);
        // The drop arrives with no button held, as after the mouse button is released.
        QDropEvent drop(at, offered, &Mime, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(widget, &drop);
        // A drop the window ignored counts as IgnoreAction, whatever action the event still
        // proposes.
        return drop.isAccepted() ? drop.dropAction() : Qt::IgnoreAction;
    }

    QString Caption;
    TForm Form{nullptr};
    TSVDropFileTarget Target{nullptr};
    int Drops = 0;
    TPoint DropPoint;
};

} // namespace

TEST_F(DesktopDrop, UriListFillsFilesAndFiresOnce) {
    QMimeData mime;
    // The https entry is not a local file, so only the first and third names are expected in
    // Files.
    mime.setUrls({QUrl::fromLocalFile("/home/u/Pictures/a b.png"),
                  QUrl("https://example.org/skipped.png"), QUrl::fromLocalFile("/tmp/c.jpg")});
    EXPECT_EQ(DragAndDrop(mime), Qt::CopyAction);
    EXPECT_EQ(Drops, 1);
    EXPECT_EQ(DropPoint, (TPoint{30, 40}));
    ASSERT_EQ(Target.Files().Count(), 2);
    EXPECT_EQ(Target.Files()[0], u"/home/u/Pictures/a b.png");
    EXPECT_EQ(Target.Files()[1], u"/tmp/c.jpg");
}

// Names whose bytes are not UTF-8 keep them, percent-encoded in the URL, both ways.
TEST_F(DesktopDrop, NamesThatAreNotUtf8KeepTheirBytes) {
    QMimeData mime;
    mime.setData("text/uri-list",
                 "file:///tmp/bad%FFname.jpg\r\nfile:///tmp/caf%C3%A9%20x.png\r\n");
    EXPECT_EQ(DragAndDrop(mime), Qt::CopyAction);
    ASSERT_EQ(Target.Files().Count(), 2);
    // The byte FF, which is not valid UTF-8, comes back as the code unit DCFF, while %C3%A9
    // decodes to é and %20 to a space.
    EXPECT_EQ(Target.Files()[0], u"/tmp/bad\xDCFFname.jpg");
    EXPECT_EQ(Target.Files()[1], u"/tmp/caf\u00E9 x.png");

    // The other way: a drop-files block of the same names, put on mime data, yields URLs encoded
    // byte for byte as they came in.
    HGLOBAL block = MakeDropFilesBlock({u"/tmp/bad\xDCFFname.jpg", u"/tmp/caf\u00E9 x.png"});
    QMimeData put;
    platform::detail::PutBlock(put, CF_HDROP, platform::detail::BytesOfGlobal(block));
    GlobalFree(block);
    ASSERT_EQ(put.urls().size(), 2);
    EXPECT_EQ(put.urls()[0].toEncoded(), QByteArray("file:///tmp/bad%FFname.jpg"));
    EXPECT_EQ(put.urls()[1].toEncoded(), QByteArray("file:///tmp/caf%C3%A9%20x.png"));
}

TEST_F(DesktopDrop, GnomeListAloneIsAFileList) {
    QMimeData mime;
    // The first line names the operation and the URLs follow; no text/uri-list is offered, so the
    // file list comes from this type alone.
    mime.setData("x-special/gnome-copied-files", "copy\nfile:///srv/x%20y.gif\n");
    EXPECT_EQ(DragAndDrop(mime), Qt::CopyAction);
    EXPECT_EQ(Drops, 1);
    ASSERT_EQ(Target.Files().Count(), 1);
    EXPECT_EQ(Target.Files()[0], u"/srv/x y.gif");
}

TEST_F(DesktopDrop, NoLocalFileIsRefused) {
    QMimeData mime;
    mime.setUrls({QUrl("https://example.org/a.png")});
    // Plain text and a remote URL give no local file, so the drop is refused and the handler never
    // runs.
    mime.setText("text");
    EXPECT_EQ(DragAndDrop(mime), Qt::IgnoreAction);
    EXPECT_EQ(Drops, 0);
    EXPECT_EQ(Target.Files().Count(), 0);
}

TEST_F(DesktopDrop, RevokedWindowTakesNoDrops) {
    Target.Unregister();
    EXPECT_EQ(DropWidget(Caption), nullptr);
    Target.Register(&Form);
    // The window is made again after registering, so the drop below checks that registration
    // carries over to the new window.
    Form.RecreateWnd();
    Form.HandleNeeded();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/again.png")});
    EXPECT_EQ(DragAndDrop(mime), Qt::CopyAction) << "the new window takes drops too";
    EXPECT_EQ(Drops, 1);
}

// While another form is modal the window refuses drops, and takes them again afterwards.
TEST_F(DesktopDrop, AWindowBehindAModalFormRefusesDrops) {
    Form.Show();
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile("/tmp/c.jpg")});
    TForm dialog(nullptr);
    // Starts as CopyAction so that the expectation fails if the timer never runs.
    Qt::DropAction whileModal = Qt::CopyAction;
    // A zero-delay timer runs inside ShowModal's message loop, so the drag happens while the
    // dialog is modal; closing the dialog then ends ShowModal.
    QTimer::singleShot(0, [&] {
        whileModal = DragAndDrop(mime);
        dialog.Close();
    });
    dialog.ShowModal();
    EXPECT_EQ(whileModal, Qt::IgnoreAction);
    EXPECT_EQ(Drops, 0);
    // With the modal dialog gone, the same data is taken again and the handler fires.
    EXPECT_EQ(DragAndDrop(mime), Qt::CopyAction);
    EXPECT_EQ(Drops, 1);
}
