#pragma once

// The two hex editor controls: an offset column, a hex column and a
// character column, 16 bytes a line, over a buffer, a file or a read-only
// device of any size. CHexEditorCtrl is the editor (the signature editor
// holds two); CHexEditorCtrl2 is the viewer with a column header and grid.
// Only the painted lines are read.

#include <QAbstractScrollArea>
#include <QBasicTimer>
#include <QFont>
#include <QPoint>

#include <filesystem>
#include <memory>
#include <span>

#include "recovery/engine/hexedit/HexEditLogic.h"
#include "recovery/engine/hexedit/MappedFile.h"

namespace recovery {

class CHexEditorBase : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kCopyCommand = 57634;
    static constexpr int kUndoCommand = 57643;
    static constexpr int kNextPaneCommand = 57680;

    ~CHexEditorBase() override;

    // False, and nothing shown, when the file cannot be opened.
    bool OpenFile(const std::filesystem::path& path);
    // Shows the caller's buffer, which must outlive its use here.
    void SetMemoryData(std::span<std::uint8_t> bytes);
    QString Title() const { return title_; }

    void SetUnprintableChar(char32_t c);
    char32_t GetUnprintableChar() const { return logic_.Unprintable(); }
    void SetUnitSize(int unit);
    int GetUnitSize() const { return logic_.UnitSize(); }
    void SetColumns(int offsets, int hex, int characters);
    void SetMargins(int left, int top);
    void SetReadOnly(bool readOnly);
    bool GetReadOnly() const { return logic_.ReadOnly(); }

    bool SetSelection(std::int64_t start, std::int64_t end, bool keepScroll = false);
    void GetSelection(std::int64_t& low, std::int64_t& high) const { logic_.GetSelection(low, high); }
    bool HasSelection() const { return logic_.HasSelection(); }
    bool CanUndo() const { return logic_.CanUndo(); }

    void Copy();
    void Undo();
    // The commands above; false for any other.
    bool OnCommand(int command);

    CHexEditLogic& Logic() { return logic_; }
    CMappedFile& Data() { return data_; }
    // The scroll bar's value for a line (proportional past the bar's range).
    int BarValueOfLine(std::uint64_t line) const;
    std::uint64_t LineOfBarValue(int value) const;

protected:
    CHexEditorBase(HexEditorVariant variant, QFont font, QWidget* parent);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    bool viewportEvent(QEvent* event) override;

    // What a key types: the editor takes the key's text, the viewer key codes.
    virtual bool typeKey(QKeyEvent* event) = 0;
    void typeCharacter(char32_t c);

private:
    void dataChanged();
    void syncScrollBar();
    void onBarAction(int action);
    void onBarValue(int value);
    void changed(bool scrolled = true);
    void restartCaret();
    void paintGrid(QPainter& painter);

    CMappedFile data_;
    CHexEditLogic logic_;
    QFont font_;
    QString title_;
    QBasicTimer caretTimer_;
    bool caretOn_ = false;
    bool pressed_ = false;
    bool captured_ = false;
    QPoint pressPos_;
    int wheelRemainder_ = 0;
};

class CHexEditorCtrl : public CHexEditorBase {
    Q_OBJECT
public:
    explicit CHexEditorCtrl(QWidget* parent = nullptr);

protected:
    bool typeKey(QKeyEvent* event) override;
};

class CHexEditorCtrl2 : public CHexEditorBase {
    Q_OBJECT
public:
    explicit CHexEditorCtrl2(QWidget* parent = nullptr);

protected:
    bool typeKey(QKeyEvent* event) override;
};

}  // namespace recovery
