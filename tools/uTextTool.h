// TfrmTextTool: a text, its font and its colour; where it goes is the
// selection rectangle on the main window's preview.
#pragma once

#include "tools/urollWindow.h"

class QFontComboBox;
class QLabel;
class QLineEdit;

namespace pv {

class TColorButton;

class TfrmTextTool : public TfrmRollTool {
    Q_OBJECT
public:
    explicit TfrmTextTool(QWidget* parent = nullptr);

    int ActionKind() const override { return akText; }
    TParam* Param() override { return &FParam; }
    void SendPreview() override;

    // The face chosen at first: "BoaScript" when installed, otherwise the
    // desktop's default face.
    static QString DefaultFontName();
    // The text offered at first, in the active language ("Votre texte").
    static QString DefaultText();
    // Puts the default text of the active language in the field when it
    // still holds the default it was given; a text the user typed stays.
    void FollowLanguage();
    void Opening(int, int) override { FollowLanguage(); }

    QString FontName() const;
    QString Text() const;
    // The colour as an opaque pixel colour.
    std::uint32_t PixelColor() const;

    QLabel* Label1 = nullptr;
    QFontComboBox* cbFont = nullptr;
    QLabel* Label2 = nullptr;
    TColorButton* cpBtn = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edText = nullptr;

protected:
    void OkBtnClick() override;

private:
    void cbFontChange();
    void cpBtnChange();
    void edTextChange();

    TTextParam FParam;
    QString FDefaultText;
};

}  // namespace pv
