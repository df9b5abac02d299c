// The comment window: a memo whose text the JPEG options keep as the comment
// written into every JPEG the save wizard saves.
//
// The comment is the memo's lines, each followed by CR LF, as UTF-8 bytes; an
// empty memo gives an empty comment. A text over kMaxCommentBytes does not fit
// in a JPEG comment segment: OK refuses it with a message naming the limit
// and the window stays open. The memo keeps what it holds between showings,
// also after Cancel. GUI thread only.
#pragma once

#include <QDialog>
#include <string>

class QLabel;
class QPlainTextEdit;
class QToolButton;

namespace pv {

inline constexpr std::size_t kMaxCommentBytes = 65533;

class TfrmExif : public QDialog {
    Q_OBJECT
public:
    explicit TfrmExif(QWidget* parent = nullptr);

    // The memo's lines, each followed by "\r\n"; empty for an empty memo.
    std::string CommentText() const;

    QLabel* Label1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QToolButton* OkBtn = nullptr;
    QToolButton* CancelButton = nullptr;

    void OkBtnClick();
};

}  // namespace pv
