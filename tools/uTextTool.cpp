/*
 * Builds the text tool window: a font, a colour and the text to draw. Each control's handler
 * copies its value into FParam and posts a preview, and OK reads the text again before the commit.
 * While the field still shows the default text, FollowLanguage replaces it with the new language's
 * default.
 */
#include "tools/uTextTool.h"

#include <QFontComboBox>
#include <QFontDatabase>
#include <QGridLayout>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "components/ColorButton.h"
#include "gui/Language.h"
#include "texts/BuiltInTexts.h"
#include "tools/ToolControls.h"

namespace pv {

using namespace tools;

QString TfrmTextTool::DefaultText() {
    return TranslateText(QString::fromUtf8(BuiltInText("rYourText")), "rYourText");
}

void TfrmTextTool::FollowLanguage() {
    const QString text = DefaultText();
    // Leaves the field alone when the new default is empty or unchanged, or when the field no
    // longer shows the old default, for example after the user typed their own text.
    if (text.isEmpty() || edText->text() != FDefaultText || text == FDefaultText) return;
    FDefaultText = text;
    // The blocker keeps edText from posting a preview, so FParam.Text is set by hand instead.
    const QSignalBlocker block(edText);
    edText->setText(text);
    FParam.Text = text.toStdString();
}

QString TfrmTextTool::DefaultFontName() {
    const QString preferred = QStringLiteral("BoaScript");
    // The family name is compared without regard to case; when it is missing, the system's general
    // font is used.
    if (QFontDatabase::families().contains(preferred, Qt::CaseInsensitive)) return preferred;
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

TfrmTextTool::TfrmTextTool(QWidget* parent)
    : TfrmRollTool("frmTextTool", QStringLiteral("Texte"), 362, 186, parent) {
    auto* column = new QVBoxLayout(Body());
    column->setContentsMargins(0, 0, 0, 0);
    auto* grid = new QGridLayout;
    Label1 = NewLabel(Body(), "Label1", QStringLiteral("Police :"));
    cbFont = new QFontComboBox(Body());
    cbFont->setObjectName(QStringLiteral("cbFont"));
    cbFont->setEditable(true);
    {
        // edText does not exist yet and cbFontChange uses it, so this first choice must not emit a
        // signal.
        const QSignalBlocker block(cbFont);
        cbFont->setCurrentFont(QFont(DefaultFontName()));
    }
    Label2 = NewLabel(Body(), "Label2", QStringLiteral("Couleur :"));
    cpBtn = new TColorButton(Body());
    cpBtn->setObjectName(QStringLiteral("cpBtn"));
    Label3 = NewLabel(Body(), "Label3", QStringLiteral("Texte :"));
    FDefaultText = DefaultText();
    edText = new QLineEdit(FDefaultText, Body());
    edText->setObjectName(QStringLiteral("edText"));
    grid->addWidget(Label1, 0, 0);
    grid->addWidget(cbFont, 0, 1);
    grid->addWidget(Label2, 1, 0);
    grid->addWidget(cpBtn, 1, 1, Qt::AlignLeft);
    grid->addWidget(Label3, 2, 0);
    grid->addWidget(edText, 2, 1);
    grid->setColumnStretch(1, 1);
    column->addLayout(grid);
    column->addStretch(1);
    AddOkCancel(column);

    // FormCreate: the text field shows the chosen face.
    QFont f = edText->font();
    f.setFamily(FontName());
    edText->setFont(f);
    // FParam starts in step with the controls without a preview being posted.
    FParam.FontName = FontName().toStdString();
    FParam.Color = PixelColor();
    FParam.Text = FDefaultText.toStdString();

    connect(cbFont, &QFontComboBox::currentFontChanged, this, &TfrmTextTool::cbFontChange);
    connect(cpBtn, &TColorButton::Change, this, &TfrmTextTool::cpBtnChange);
    connect(edText, &QLineEdit::textChanged, this, &TfrmTextTool::edTextChange);
}

QString TfrmTextTool::FontName() const { return cbFont->currentText(); }

QString TfrmTextTool::Text() const { return edText->text(); }

std::uint32_t TfrmTextTool::PixelColor() const {
    return TColorButton::ToPixelColor(cpBtn->Color());
}

// The handlers keep FParam current, so nothing is refilled before posting.
void TfrmTextTool::SendPreview() { PostPreview(); }

void TfrmTextTool::cbFontChange() {
    QFont f = edText->font();
    f.setFamily(FontName());
    edText->setFont(f);
    FParam.FontName = FontName().toStdString();
    SendPreview();
}

void TfrmTextTool::cpBtnChange() {
    FParam.Color = PixelColor();
    SendPreview();
}

void TfrmTextTool::edTextChange() {
    FParam.Text = Text().toStdString();
    SendPreview();
}

void TfrmTextTool::OkBtnClick() {
    // The text is read again here, while font and colour are kept current by their handlers.
    FParam.Text = Text().toStdString();
    PostCommit();
}

}  // namespace pv
