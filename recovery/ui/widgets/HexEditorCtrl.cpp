/*
 * Turns Qt events into calls on logic_, which holds the selection, scroll position and layout, and
 * paints what logic_ reports. The bytes come from data_; opening a file or setting memory ends in
 * dataChanged(), which resets logic_ before the scroll bar is read from it. Input that alters the
 * view ends in changed(), which brings the bar, caret and picture up to date. The scroll bar may
 * be coarser than the lines, so the top line in logic_ is the true position and the bar follows
 * it. Two subclasses choose the variant, the font weight and the way a key becomes a typed
 * character.
 */
#include "recovery/ui/widgets/HexEditorCtrl.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>

#include "platform/ui/MessageBox.h"
#include "platform/ui/widgets/QtWindowHandle.h"
#include "recovery/engine/common/StringTable.h"
#include "recovery/engine/hexedit/HexCopy.h"

namespace recovery {
namespace {

constexpr int kLargeCopyTextId = 132;
constexpr int kErrorCaptionId = 133;
constexpr char kCopyTooLargeText[] =
    "The selection is too large to be copied to the clipboard.\nSelect less than 64 MB and copy again.";
// The bar's range past which it maps onto lines proportionally.
constexpr int kBarRange = 1 << 30;
const QColor kViewerBlue(0, 0, 200);
const QColor kGridGrey(200, 200, 200);

// Override cursors form a stack, so each set needs exactly one restore. The destructor gives it on
// all return paths, and a copy would restore twice.
class WaitCursor {
public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// An empty result means the key does not navigate, and keyPressEvent then offers it to typeKey.
std::optional<HexKey> hexKeyOf(int key)
{
    switch (key) {
    case Qt::Key_PageUp: return HexKey::PageUp;
    case Qt::Key_PageDown: return HexKey::PageDown;
    case Qt::Key_Home: return HexKey::Home;
    case Qt::Key_End: return HexKey::End;
    case Qt::Key_Left: return HexKey::Left;
    case Qt::Key_Right: return HexKey::Right;
    case Qt::Key_Up: return HexKey::Up;
    case Qt::Key_Down: return HexKey::Down;
    case Qt::Key_Delete: return HexKey::Delete;
    case Qt::Key_F6: return HexKey::NextPane;
    default: return std::nullopt;
    }
}

QFont fixedFont(bool bold)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setBold(bold);
    return font;
}

}  // namespace

CHexEditorBase::CHexEditorBase(HexEditorVariant variant, QFont font, QWidget* parent)
    : QAbstractScrollArea(parent), logic_(data_, variant), font_(std::move(font))
{
    setFont(font_);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking, moves arrive just while a button is held, and viewportEvent could not
    // change the cursor on hovering.
    viewport()->setMouseTracking(true);
    viewport()->setCursor(Qt::ArrowCursor);
    const QFontMetrics metrics(font_);
    // The width of '0' stands for the width of a column, which holds for a fixed-pitch font alone.
    logic_.SetMetrics(metrics.horizontalAdvance(QLatin1Char('0')), metrics.height());
    // Steps and pages are handled as actions, a dragged thumb as a value change; both signals are
    // needed.
    connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, &CHexEditorBase::onBarAction);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &CHexEditorBase::onBarValue);
    syncScrollBar();
}

CHexEditorBase::~CHexEditorBase() = default;

bool CHexEditorBase::OpenFile(const std::filesystem::path& path)
{
    if (!data_.Open(path)) {
        // A failed open resets the view too, and the title is dropped if data_ has nothing open.
        dataChanged();
        return false;
    }
    title_ = QString::fromStdString(path.string());
    dataChanged();
    return true;
}

void CHexEditorBase::SetMemoryData(std::span<std::uint8_t> bytes)
{
    data_.SetMemory(bytes);
    title_ = QStringLiteral("Memory");
    dataChanged();
}

void CHexEditorBase::dataChanged()
{
    logic_.Reset();
    if (!data_.IsOpen()) title_.clear();
    syncScrollBar();
    restartCaret();
    viewport()->update();
}

void CHexEditorBase::SetUnprintableChar(char32_t c)
{
    logic_.SetUnprintable(c);
    viewport()->update();
}

void CHexEditorBase::SetUnitSize(int unit)
{
    logic_.SetUnitSize(unit);
    // The present selection is set again under the new unit size, with the scroll position kept. A
    // negative start means there is no selection.
    if (logic_.SelectionStart() >= 0) logic_.SetSelection(logic_.SelectionStart(), logic_.SelectionEnd(), true);
    viewport()->update();
}

void CHexEditorBase::SetColumns(int offsets, int hex, int characters)
{
    // Just the value 1 switches a column on; 0, 2 or -1 switch it off.
    logic_.SetColumns(offsets == 1, hex == 1, characters == 1);
    viewport()->update();
}

void CHexEditorBase::SetMargins(int left, int top)
{
    logic_.SetMargins(left, top);
    syncScrollBar();
    viewport()->update();
}

void CHexEditorBase::SetReadOnly(bool readOnly)
{
    logic_.SetReadOnly(readOnly);
    viewport()->update();
}

bool CHexEditorBase::SetSelection(std::int64_t start, std::int64_t end, bool keepScroll)
{
    const bool done = logic_.SetSelection(start, end, keepScroll);
    // A refused selection leaves the caret and the picture alone.
    if (done) changed();
    return done;
}

// Callers pass false when the bar is already in place or was moved by the user. Syncing then would
// snap a dragged thumb back to the rounded position of the line.
void CHexEditorBase::changed(bool scrolled)
{
    if (scrolled) syncScrollBar();
    restartCaret();
    viewport()->update();
}

// --- Scrolling ---

namespace {
// Wide enough for a line number times the bar's range.
__extension__ using WideProduct = unsigned __int128;
}  // namespace

int CHexEditorBase::BarValueOfLine(std::uint64_t line) const
{
    const std::uint64_t max = logic_.ScrollMax();
    if (max <= static_cast<std::uint64_t>(kBarRange)) return static_cast<int>(line);
    return static_cast<int>(static_cast<WideProduct>(line) * kBarRange / max);
}

std::uint64_t CHexEditorBase::LineOfBarValue(int value) const
{
    const std::uint64_t max = logic_.ScrollMax();
    if (max <= static_cast<std::uint64_t>(kBarRange)) return static_cast<std::uint64_t>(std::max(0, value));
    return static_cast<std::uint64_t>(static_cast<WideProduct>(std::max(0, value)) * max / kBarRange);
}

void CHexEditorBase::syncScrollBar()
{
    // The height goes in first, since the range, page step and value below are read from logic_
    // afterwards.
    logic_.SetClientHeight(viewport()->height());
    QScrollBar* bar = verticalScrollBar();
    // A shrinking range clamps the bar's old value. Unblocked, that would reach onBarValue and
    // scroll the text to it.
    const QSignalBlocker block(bar);
    bar->setRange(0, BarValueOfLine(logic_.ScrollMax()));
    bar->setSingleStep(1);
    bar->setPageStep(std::max(1, logic_.VisibleLines()));
    bar->setValue(BarValueOfLine(logic_.TopLine()));
}

void CHexEditorBase::onBarAction(int action)
{
    // Steps move exactly one line or one page, whatever the bar's scale.
    const auto lines = static_cast<std::int64_t>(std::max(1, logic_.VisibleLines()));
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd: logic_.ScrollBy(1); break;
    case QAbstractSlider::SliderSingleStepSub: logic_.ScrollBy(-1); break;
    case QAbstractSlider::SliderPageStepAdd: logic_.ScrollBy(lines); break;
    case QAbstractSlider::SliderPageStepSub: logic_.ScrollBy(-lines); break;
    case QAbstractSlider::SliderToMinimum: logic_.ScrollTo(0); break;
    case QAbstractSlider::SliderToMaximum: logic_.ScrollTo(logic_.ScrollMax()); break;
    default: return;  // a thumb move arrives as its value
    }
    // Qt sends this signal after moving the slider position but before taking it over as the
    // value, so the position can still be replaced by the one of the line actually reached.
    verticalScrollBar()->setSliderPosition(BarValueOfLine(logic_.TopLine()));
    changed(false);
}

void CHexEditorBase::onBarValue(int value)
{
    if (value == BarValueOfLine(logic_.TopLine())) return;
    logic_.ScrollTo(LineOfBarValue(value));
    changed(false);
}

void CHexEditorBase::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    // A new height changes how many lines fit, and with them the range and page step.
    syncScrollBar();
}

void CHexEditorBase::wheelEvent(QWheelEvent* event)
{
    // Two lines per 120 units, kept across events so small touchpad steps add up.
    wheelRemainder_ += event->angleDelta().y();
    // One line is 60 units. Three events of 25 add up to 25, 50 and 75: the third scrolls one line
    // and leaves 15. Division rounds towards zero, so -75 likewise gives -1 and leaves -15.
    const int lines = wheelRemainder_ / 60;
    wheelRemainder_ -= lines * 60;
    // A positive delta means the wheel turned away from the user, which moves towards the start,
    // hence the minus sign.
    if (lines != 0 && logic_.ScrollBy(-lines)) changed();
    event->accept();
}

// --- Painting ---

void CHexEditorBase::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& pal = palette();
    painter.fillRect(viewport()->rect(), pal.color(QPalette::Base));
    painter.setFont(font_);
    data_.BeginPass();
    logic_.SetClientHeight(viewport()->height());
    // The areas must be measured before the columns are placed below; the mouse code also relies
    // on them.
    logic_.MeasureAreas();
    // The background is already filled, so closed data shows as an empty field.
    if (!data_.IsOpen()) return;
    // The first paint with open data and no selection puts the selection at offset 0 and starts
    // the caret.
    if (logic_.SelectionStart() < 0 && logic_.SetSelection(0, 0, true)) restartCaret();

    const int cw = logic_.CharacterWidth();
    const int lh = logic_.LineHeight();
    const bool viewer = !logic_.Variant().selectsMemory;
    const QColor normalText =
        logic_.ReadOnly() ? pal.color(QPalette::Disabled, QPalette::Text) : pal.color(QPalette::Text);
    const QColor offsetText = viewer ? kViewerBlue : pal.color(QPalette::Text);
    // The selection shows in both columns: in highlight colours in the active one, in button
    // colours in the other.
    auto selectionColours = [&](bool active) {
        return active ? std::pair(pal.color(QPalette::HighlightedText), pal.color(QPalette::Highlight))
                      : std::pair(pal.color(QPalette::Text), pal.color(QPalette::Button));
    };
    const auto [hexFore, hexBack] = selectionColours(logic_.HexActive());
    const auto [charFore, charBack] = selectionColours(!logic_.HexActive());
    // A null back skips the fill and leaves the base colour.
    auto draw = [&](int x, int y, const QString& text, const QColor& fore, const QColor* back) {
        const QRect cell(x, y, static_cast<int>(text.size()) * cw, lh);
        if (back) painter.fillRect(cell, *back);
        painter.setPen(fore);
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    };

    const HexArea& hex = logic_.HexAreaMeasured();
    const HexArea& chars = logic_.CharacterAreaMeasured();
    // One line more than fits, so that a line cut off by the lower edge is painted too.
    const int lines = logic_.VisibleLines() + 1;
    for (int i = 0; i < lines; ++i) {
        // A line holds 16 bytes: with a top offset of 0x100, the line with i = 3 starts at 0x130.
        const std::uint64_t offset = logic_.TopOffset() + static_cast<std::uint64_t>(i) * 16;
        if (offset >= data_.Size()) break;
        const int y = logic_.TopMargin() + i * lh;
        bool readable = true;
        const HexLineLayout line = logic_.LayoutLine(offset, readable);
        if (!line.offsetText.empty())
            draw(logic_.LeftMargin(), y, QString::fromStdString(line.offsetText), offsetText, nullptr);
        // Each column as runs of equal colour: a few texts a line instead of one a byte.
        if (logic_.ShowHex()) {
            QString run;
            int runColumn = 0;
            bool runSelected = false;
            // Draws the collected run and empties it. If units 4 to 7 of a line are selected, the
            // line takes three draws: before, inside and after the selection. The call after the
            // loop draws the last run, which no colour change ends.
            auto flush = [&] {
                if (!run.isEmpty())
                    draw(hex.left + runColumn * cw, y, run, runSelected ? hexFore : normalText,
                         runSelected ? &hexBack : nullptr);
                run.clear();
            };
            for (const auto& unit : line.units) {
                if (run.isEmpty() || unit.selected != runSelected) {
                    flush();
                    // Just the first unit's column is used; the later ones follow from the length
                    // of the text before them, so the unit texts must bring their own spacing.
                    runColumn = unit.column;
                    runSelected = unit.selected;
                }
                run += QString::fromStdString(unit.text);
            }
            flush();
        }
        if (logic_.ShowCharacters()) {
            QString run;
            int runStart = 0;
            bool runSelected = false;
            auto flush = [&] {
                if (!run.isEmpty())
                    draw(chars.left + runStart * cw, y, run, runSelected ? charFore : normalText,
                         runSelected ? &charBack : nullptr);
                run.clear();
            };
            for (std::size_t c = 0; c < line.cells.size(); ++c) {
                const auto& cell = line.cells[c];
                if (run.isEmpty() || cell.selected != runSelected) {
                    flush();
                    // A cell's index is also its column, one character width each.
                    runStart = static_cast<int>(c);
                    runSelected = cell.selected;
                }
                const char32_t character = cell.character;
                run += QString::fromUcs4(&character, 1);
            }
            flush();
        }
    }
    // Comes after the lines, as the headers clear their own background and must end up on top.
    if (viewer && data_.Size() > 0) paintGrid(painter);

    // Painted last, so that neither the selection's background nor the grid covers the caret.
    if (hasFocus() && caretOn_) {
        if (const auto caret = logic_.Caret())
            painter.fillRect(QRect(caret->x, caret->y + 1, 2, lh - 2), pal.color(QPalette::Text));
    }
}

void CHexEditorBase::paintGrid(QPainter& painter)
{
    const HexGrid grid = logic_.GridLayout();
    const int height = viewport()->height();
    painter.setPen(QPen(kGridGrey, 1));
    // The horizontal line ends at the rightmost vertical one. Lines at 0 or below are skipped in
    // the loop that follows.
    const int right = std::max({grid.characterLine, grid.hexLine, grid.offsetLine});
    painter.drawLine(1, grid.headerLineY, right, grid.headerLineY);
    for (int x : {grid.offsetLine, grid.hexLine, grid.characterLine})
        if (x > 0) painter.drawLine(x, 0, x, height);
    const int cw = logic_.CharacterWidth();
    const int lh = logic_.LineHeight();
    painter.setPen(kViewerBlue);
    auto header = [&](int x, const QString& text) {
        // A negative position is raised to 0, so that the header stays inside the viewport.
        const QRect cell(x, std::max(0, grid.textY), static_cast<int>(text.size()) * cw, lh);
        painter.fillRect(cell, palette().color(QPalette::Base));
        painter.drawText(cell, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine | Qt::TextDontClip, text);
    };
    if (logic_.ShowOffsets()) header(grid.offsetTextX, QStringLiteral("Offset "));
    if (logic_.ShowHex()) header(grid.hexTextX, QString::fromLatin1(kHexHeaderText));
}

// --- Caret ---

void CHexEditorBase::restartCaret()
{
    // Turning the caret on at each restart keeps it visible while the user types or moves.
    caretOn_ = true;
    // The flash time covers a whole on-and-off cycle, so 1000 ms gives a toggle every 500 ms. Zero
    // or less means no blinking: the timer stays off and the caret is shown steadily.
    const int flash = QApplication::cursorFlashTime();
    if (hasFocus() && logic_.HasData() && flash > 0) caretTimer_.start(flash / 2, this);
    else caretTimer_.stop();
}

void CHexEditorBase::timerEvent(QTimerEvent* event)
{
    // The base class may run timers of its own, so foreign ids are passed on.
    if (event->timerId() != caretTimer_.timerId()) return QAbstractScrollArea::timerEvent(event);
    caretOn_ = !caretOn_;
    // Asks for a repaint of the caret's rectangle alone, not the whole viewport, at each blink.
    if (const auto caret = logic_.Caret())
        viewport()->update(QRect(caret->x, caret->y, 2, logic_.LineHeight()));
}

void CHexEditorBase::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    restartCaret();
    viewport()->update();
}

void CHexEditorBase::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    caretTimer_.stop();
    caretOn_ = false;
    viewport()->update();
}

// --- Keyboard ---

void CHexEditorBase::keyPressEvent(QKeyEvent* event)
{
    // A key pressed during a mouse drag ends the drag and is used up by that.
    if (captured_) {
        captured_ = pressed_ = false;
        return;
    }
    // The shortcuts are tested before the plain keys, since typeKey turns down combinations with
    // Ctrl. The cast to void drops the result, which an event handler cannot return.
    if (event->matches(QKeySequence::Copy)) return void(OnCommand(kCopyCommand));
    if (event->matches(QKeySequence::Undo)) return void(OnCommand(kUndoCommand));
    const auto key = hexKeyOf(event->key());
    if (key) {
        if (*key == HexKey::NextPane) return void(OnCommand(kNextPaneCommand));
        const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
        const bool ctrl = event->modifiers().testFlag(Qt::ControlModifier);
        if (logic_.Key(*key, shift, ctrl)) changed();
        return;
    }
    // Keys that neither navigate nor type go to the base class.
    if (!typeKey(event)) QAbstractScrollArea::keyPressEvent(event);
}

void CHexEditorBase::typeCharacter(char32_t c)
{
    // Results other than Beep and Typed need neither a sound nor a repaint.
    const TypeResult result = logic_.Type(c);
    if (result == TypeResult::Beep) platform::ui::beep();
    if (result == TypeResult::Typed) changed();
}

bool CHexEditorBase::OnCommand(int command)
{
    switch (command) {
    case kCopyCommand: Copy(); return true;
    case kUndoCommand: Undo(); return true;
    case kNextPaneCommand:
        logic_.NextPane();
        // Switching the pane swaps the selection colours and moves the caret, but does not touch
        // the bar.
        changed(false);
        return true;
    default: return false;
    }
}

void CHexEditorBase::Undo()
{
    if (logic_.Undo()) changed();
}

void CHexEditorBase::Copy()
{
    std::int64_t low = 0, high = 0;
    logic_.GetSelection(low, high);
    // The plan is settled from the selection's bounds before any text is built, so a huge
    // selection costs nothing until the user has agreed.
    const HexCopyPlan plan = PlanHexCopy(low, high);
    if (plan.nothing) return;
    const auto owner = platform::ui::windowHandle(this);
    if (plan.askFirst &&
        platform::ui::showMessage(GetTranslatedString(kErrorCaptionId), GetTranslatedString(kLargeCopyTextId),
                                  platform::ui::MessageIcon::Question, platform::ui::MessageButtons::YesNo,
                                  owner) != platform::ui::MessageAnswer::Yes)
        return;
    if (plan.refused) {
        // Such a text could be neither built nor pasted.
        platform::ui::showMessage(GetTranslatedString(kErrorCaptionId), kCopyTooLargeText,
                                  platform::ui::MessageIcon::Warning, platform::ui::MessageButtons::Ok, owner);
        return;
    }
    // Set after the message boxes, which would otherwise show the wait cursor.
    const WaitCursor wait;
    const auto text = logic_.CopyText(static_cast<std::uint64_t>(low), static_cast<std::uint64_t>(high));
    // Without a text the clipboard keeps what it had.
    if (!text) {
        platform::ui::beep();
        return;
    }
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(QString::fromStdString(*text));
}

// --- Mouse ---

bool CHexEditorBase::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::MouseMove && !pressed_) {
        // The I-beam over a hit once the areas are measured.
        const auto* move = static_cast<QMouseEvent*>(event);
        const QPoint pos = move->position().toPoint();
        // The areas are measured while painting, so before the first paint there is nothing to
        // test against.
        if (logic_.HexAreaMeasured().Measured() || logic_.CharacterAreaMeasured().Measured())
            viewport()->setCursor(logic_.HitTest(pos.x(), pos.y()) ? Qt::IBeamCursor : Qt::ArrowCursor);
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CHexEditorBase::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
    setFocus(Qt::MouseFocusReason);
    const QPoint pos = event->position().toPoint();
    // A press that hits neither column leaves pressed_ false, so the moves after it cannot start a
    // drag.
    pressed_ = logic_.MouseDown(pos.x(), pos.y());
    captured_ = false;
    pressPos_ = pos;
    if (pressed_) changed();
}

void CHexEditorBase::mouseMoveEvent(QMouseEvent* event)
{
    const QPoint pos = event->position().toPoint();
    // A drag starts once the pointer has moved the system's drag distance, so a slightly shaky
    // click does not extend the selection. With a distance of 10, moving 6 across and 4 down is
    // enough.
    if (pressed_ && !captured_ && (pos - pressPos_).manhattanLength() >= QApplication::startDragDistance())
        captured_ = true;
    if (!captured_) return;
    if (logic_.MouseDrag(pos.x(), pos.y(), viewport()->height())) changed();
}

void CHexEditorBase::mouseReleaseEvent(QMouseEvent* event)
{
    // The button may come up at a point that no move event reported, so the selection is extended
    // to it once more.
    if (captured_) {
        const QPoint pos = event->position().toPoint();
        if (logic_.MouseDrag(pos.x(), pos.y(), viewport()->height())) changed();
    }
    captured_ = pressed_ = false;
}

void CHexEditorBase::mouseDoubleClickEvent(QMouseEvent* event)
{
    // pressed_ is not set here, so moving on after a double click does not drag the new selection.
    if (event->button() != Qt::LeftButton) return;
    const QPoint pos = event->position().toPoint();
    if (logic_.DoubleClick(pos.x(), pos.y())) changed();
}

// --- The two variants ---

CHexEditorCtrl::CHexEditorCtrl(QWidget* parent)
    : CHexEditorBase(HexEditorVariant::Editor(), fixedFont(true), parent)
{
    setObjectName(QStringLiteral("WTL_HexEditor"));
}

bool CHexEditorCtrl::typeKey(QKeyEvent* event)
{
    // Combinations with Ctrl, Alt or Meta are not typed text; returning false hands them to the
    // base class.
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    const QString text = event->text();
    if (text.isEmpty()) return false;
    // One key event can carry several characters. The key counts as handled even if one of them
    // makes a beep.
    for (const QChar c : text) typeCharacter(c.unicode());
    return true;
}

CHexEditorCtrl2::CHexEditorCtrl2(QWidget* parent)
    : CHexEditorBase(HexEditorVariant::Viewer(), fixedFont(false), parent)
{
    setObjectName(QStringLiteral("WTL_HexEditor"));
}

bool CHexEditorCtrl2::typeKey(QKeyEvent* event)
{
    // Key codes of digits and letters are their upper-case characters.
    const int key = event->key();
    if (event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return false;
    // The key code is used instead of the event's text, so 'a' and 'A' both arrive as 'A'. Other
    // keys, such as punctuation, are left to the base class.
    if ((key >= Qt::Key_0 && key <= Qt::Key_9) || (key >= Qt::Key_A && key <= Qt::Key_Z)) {
        typeCharacter(static_cast<char32_t>(key));
        return true;
    }
    return false;
}

}  // namespace recovery
