/*
 * The comment dialog's code: it lays out a label, a memo and two tool buttons, turns the memo into
 * the comment bytes, and checks their size before closing. OkBtnClick measures the same string
 * CommentText returns and accepts only when it fits; Cancel goes straight to reject.
 */
#include "save/ufrmExif.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "gui/Language.h"
#include "gui/MessageDlg.h"

namespace pv {

TfrmExif::TfrmExif(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmExif"));
    setWindowTitle(QStringLiteral("Commentaire Exif"));
    resize(312, 149);

    Label1 = new QLabel(QStringLiteral("Saisissez le commentaire à inclure dans l'image :"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    OkBtn = new QToolButton(this);
    OkBtn->setObjectName(QStringLiteral("OkBtn"));
    OkBtn->setAutoRaise(true);
    OkBtn->setIcon(style()->standardIcon(QStyle::SP_DialogApplyButton));
    OkBtn->setToolTip(QStringLiteral("Valider"));
    CancelButton = new QToolButton(this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setAutoRaise(true);
    CancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelButton->setToolTip(QStringLiteral("Annuler"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OkBtn);
    buttons->addWidget(CancelButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Label1);
    layout->addWidget(Memo1, 1);
    layout->addLayout(buttons);

    connect(OkBtn, &QToolButton::clicked, this, &TfrmExif::OkBtnClick);
    connect(CancelButton, &QToolButton::clicked, this, &QDialog::reject);
}

std::string TfrmExif::CommentText() const {
    const QString text = Memo1->toPlainText();
    // An empty memo gives no bytes at all, not a lone CR LF.
    if (text.isEmpty()) return {};
    // Example: "a\nb\n" splits into "a", "b" and ""; the empty last part is dropped, giving
    // "a\r\nb\r\n" (6 bytes).
    QStringList lines = text.split(QLatin1Char('\n'));
    // A final line break ends the last line rather than starting another.
    if (lines.size() > 1 && lines.back().isEmpty()) lines.removeLast();
    std::string out;
    for (const QString& line : lines) {
        // The count is in UTF-8 bytes, so "é" adds two.
        out += line.toStdString();
        out += "\r\n";
    }
    return out;
}

void TfrmExif::OkBtnClick() {
    // The measured size includes the two CR LF bytes added to each line.
    const std::size_t bytes = CommentText().size();
    if (bytes > kMaxCommentBytes) {
        MessageDlg(TranslateFormat(QStringLiteral("Le commentaire fait %d octets, plus que les %d "
                                                  "octets qu'un fichier JPEG peut contenir."),
                                   "rCommentTooLong",
                                   {static_cast<std::int64_t>(bytes),
                                    static_cast<std::int64_t>(kMaxCommentBytes)}),
                   TMsgDlgType::mtWarning, mbOK, this);
        // Returning without accept keeps the window open with the memo's text intact.
        return;
    }
    accept();
}

}  // namespace pv
