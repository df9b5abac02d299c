/*
 * Checks the action kind table in four ways. First, each row's lookups, creation, copy and record
 * round trip agree with one another. Second, each kind's no-op test matches whether running it
 * really leaves a picture unchanged. Third, kinds without a parameter class find no row. Fourth,
 * display texts come out as the expected keys and arguments. Show flattens a message into one
 * readable string, and TextOf passes each parameter through a script so that ActionDisplayText
 * sees a real action.
 */
#include "script/ActionKinds.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>

namespace pv {
namespace {

TEST(ActionKinds, EveryRowAgreesWithItself) {
    // Sets that collect kinds and names; a failed insert means a duplicate.
    std::set<int> kinds;
    std::set<std::string> names;
    for (const TActionKindInfo& row : ActionKinds()) {
        SCOPED_TRACE(row.Name);
        EXPECT_TRUE(kinds.insert(row.Kind).second);
        EXPECT_TRUE(names.insert(row.Name).second);
        // Looking up by kind number and by object must both lead back to this very row.
        EXPECT_EQ(FindActionKind(row.Kind), &row);
        const auto param = row.NewParam();
        ASSERT_NE(param, nullptr);
        EXPECT_TRUE(row.IsParam(*param));
        EXPECT_EQ(FindActionKindOf(*param), &row);
        // No other row claims this class.
        for (const TActionKindInfo& other : ActionKinds()) {
            if (&other != &row) {
                EXPECT_FALSE(other.IsParam(*param)) << other.Name;
            }
        }
        const auto copy = row.CopyParam(*param);
        ASSERT_NE(copy, nullptr);
        // The copy must be a separate object that is still of this row's class.
        EXPECT_NE(copy.get(), param.get());
        EXPECT_EQ(FindActionKindOf(*copy), &row);

        // A record written reads back into a fresh object and writes the same bytes.
        TByteWriter w;
        // The default object must write a nonempty record.
        ASSERT_TRUE(row.Write(*param, w)) << w.Error();
        ASSERT_GT(w.Size(), 0u);
        TByteReader r(w.Bytes());
        const auto back = row.NewParam();
        ASSERT_TRUE(row.Read(*back, r)) << r.Error();
        // The read must consume the whole record, and writing the object again must give identical
        // bytes, so no field is lost or reordered.
        EXPECT_EQ(r.Remaining(), 0u);
        TByteWriter again;
        ASSERT_TRUE(row.Write(*back, again));
        EXPECT_EQ(again.Bytes(), w.Bytes());
    }
    // The table holds exactly these seven kinds, no more and no fewer.
    EXPECT_EQ(kinds,
              (std::set<int>{akResize, akRotate, akCrop, akBorder, akColor, akMiror, akText}));
}

// A parameter object of a kind with some fields set.
template <class P>
std::unique_ptr<TParam> Make(void (*fill)(P&)) {
    // Starts from the class defaults and lets the callback set only the fields a case is about.
    // Captureless lambdas convert to the function pointer.
    auto p = std::make_unique<P>();
    fill(*p);
    return p;
}

TEST(ActionKinds, EachKindSaysWhenItsActionChangesNothing) {
    constexpr int kW = 40;
    constexpr int kH = 30;
    struct Case {
        const char* what;
        std::unique_ptr<TParam> param;
        bool noOp;
        // noOp is what IsNoOp must answer for a 40 by 30 picture. The crop of nothing and the text
        // without text are no-ops that are not run.
        bool runs;  // whether running it is meaningful (an empty crop or text is not)
    };
    Case cases[] = {
        {"resize to the same size", Make<TResizeParam>([](TResizeParam& p) {
             p.Width = kW;
             p.Height = kH;
         }),
         true, true},
        {"resize wider", Make<TResizeParam>([](TResizeParam& p) {
             p.Width = kW + 1;
             p.Height = kH;
         }),
         false, true},
        {"rotate by nothing", Make<TRotateParam>([](TRotateParam&) {}), true, true},
        {"rotate by 90", Make<TRotateParam>([](TRotateParam& p) { p.Angle = 90; }), false, true},
        {"crop keeping everything", Make<TCropParam>([](TCropParam& p) {
             p.Right = kW;
             p.Bottom = kH;
         }),
         true, true},
        {"crop of one column less", Make<TCropParam>([](TCropParam& p) {
             p.Left = 1;
             p.Right = kW;
             p.Bottom = kH;
         }),
         false, true},
        {"crop of nothing", Make<TCropParam>([](TCropParam& p) {
             p.Left = 5;
             p.Right = 5;
             p.Bottom = kH;
         }),
         true, false},
        {"mirror with no direction", Make<TMirorParam>([](TMirorParam&) {}), true, true},
        {"mirror left to right", Make<TMirorParam>([](TMirorParam& p) { p.Flags = 1; }), false,
         true},
        {"border without width", Make<TBorderParam>([](TBorderParam& p) { p.Border = true; }), true,
         true},
        {"frame not asked for", Make<TBorderParam>([](TBorderParam& p) { p.FrameWidth = 3; }), true,
         true},
        {"border of 2", Make<TBorderParam>([](TBorderParam& p) {
             p.Border = true;
             p.BorderWidth = 2;
         }),
         false, true},
        {"frame of 1", Make<TBorderParam>([](TBorderParam& p) {
             p.Frame = true;
             p.FrameWidth = 1;
         }),
         false, true},
        {"colour left alone", Make<TColorParam>([](TColorParam&) {}), true, true},
        {"negative", Make<TColorParam>([](TColorParam& p) { p.Negative = true; }), false, true},
        {"contrast", Make<TColorParam>([](TColorParam& p) { p.Contrast = 40; }), false, true},
        {"sepia", Make<TColorParam>([](TColorParam& p) { p.Sepia = 20; }), false, true},
        {"text without text", Make<TTextParam>([](TTextParam& p) {
             p.Right = kW;
             p.Bottom = kH;
         }),
         true, false},
    };
    // A gradient makes most transforms visible in the pixels. Red is x times 6 and blue is y times
    // 8, so at x 39 and y 29 they reach 234 and 232, each within one byte. Alpha is opaque.
    TBitmap32 picture(kW, kH);
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x)
            picture.SetPixel(x, y, 0xFF000000u | static_cast<std::uint32_t>(x * 6 << 16 | y * 8));
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The row is found from the object alone, the way a loaded action would find it.
        const TActionKindInfo* row = FindActionKindOf(*c.param);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->IsNoOp(*c.param, kW, kH), c.noOp);
        if (!c.runs) continue;
        // What the table says is what running the action does.
        TBitmap32 source(picture);
        TBitmap32 target;
        TBitmap32 scratch;
        row->Run(*c.param, source, target, scratch);
        // Unchanged means the same size and every pixel equal. This must hold exactly when the
        // table calls the action a no-op.
        const bool same = target.Width() == kW && target.Height() == kH &&
                          std::equal(target.Bits(), target.Bits() + kW * kH, picture.Bits());
        EXPECT_EQ(same, c.noOp);
    }
}

TEST(ActionKinds, KindsWithoutAClassHaveNoRow) {
    // Covers negative numbers, kinds without a class and numbers beyond one byte.
    for (int kind : {-1, 1, 2, 9, 255, 256}) EXPECT_EQ(FindActionKind(kind), nullptr) << kind;
    // Align and script payloads derive from TParam but have no row.
    EXPECT_EQ(FindActionKindOf(TAlignParam{}), nullptr);
    EXPECT_EQ(FindActionKindOf(TScriptParam{}), nullptr);
}

// Keys and arguments, written the way a reader checks them.
std::string Show(const TMessageText& text) {
    std::string out;
    for (const TMessagePart& part : text) {
        // Parts are separated by a space here only for readability. Integers follow a colon,
        // doubles are printed with to_string's six decimals and an f suffix, and strings are
        // quoted.
        out += out.empty() ? "" : " ";
        out += part.Key;
        for (const TFormatArg& arg : part.Args) {
            if (const auto* i = std::get_if<std::int64_t>(&arg)) {
                out += ":" + std::to_string(*i);
            } else if (const auto* d = std::get_if<double>(&arg)) {
                out += ":" + std::to_string(*d) + "f";
            } else {
                out += ":'" + std::get<std::string>(arg) + "'";
            }
        }
    }
    return out;
}

std::string TextOf(std::unique_ptr<TParam> param) {
    TScript script;
    // The first action added is expected to come back as 0, then item 0 is described.
    EXPECT_EQ(script.Add(std::move(param)), 0);
    return Show(ActionDisplayText(*script.Items(0)));
}

TEST(ActionKinds, DisplayTextsAreKeysWithTheirArguments) {
    auto resize = [](double w, double h) {
        auto p = std::make_unique<TResizeParam>();
        p->Width = w;
        p->Height = h;
        return p;
    };
    auto rotate = [](float angle) {
        auto p = std::make_unique<TRotateParam>();
        p->Angle = angle;
        return p;
    };
    auto colour = [](bool gray, bool negative, int sepia, int intensity, int contrast) {
        auto p = std::make_unique<TColorParam>();
        p->Gray = gray;
        p->Negative = negative;
        p->Sepia = sepia;
        p->Intensity = intensity;
        p->Contrast = contrast;
        return p;
    };
    auto border = [](bool on, bool frame) {
        auto p = std::make_unique<TBorderParam>();
        p->Border = on;
        p->BorderWidth = 5;
        p->Frame = frame;
        p->FrameWidth = 2;
        p->FrameOffset = 3;
        return p;
    };
    auto mirror = [](std::uint8_t flags) {
        auto p = std::make_unique<TMirorParam>();
        p->Flags = flags;
        return p;
    };
    auto crop = std::make_unique<TCropParam>();
    crop->Left = 10;
    crop->Top = 20;
    crop->Right = 300;
    crop->Bottom = 400;
    auto words = std::make_unique<TTextParam>();
    words->Text = "Votre texte";

    EXPECT_EQ(TextOf(resize(1024, 768)), "rResize:1024:768");
    // Both halves round to even: 1024.5 down to 1024 and 767.5 up to 768.
    EXPECT_EQ(TextOf(resize(1024.5, 767.5)), "rResize:1024:768");  // halves to even
    EXPECT_EQ(TextOf(std::move(crop)), "rCrop:10:20:300:400");
    // The angle keeps its double form, hence the decimals.
    EXPECT_EQ(TextOf(rotate(90)), "rRotate:90.000000f");
    EXPECT_EQ(TextOf(rotate(-90)), "rRotate:-90.000000f");
    EXPECT_EQ(TextOf(colour(false, false, 0, 0, 20)), "rColor rContrast:20");
    EXPECT_EQ(TextOf(colour(false, false, 0, -30, 0)), "rColor rIntensity:-30");
    EXPECT_EQ(TextOf(colour(true, false, 40, 0, 0)), "rColor rGray rSepia:40");
    // With every option set, the parts still come out in their fixed order.
    EXPECT_EQ(TextOf(colour(true, true, 1, 2, 3)),
              "rColor rGray rNegative rSepia:1 rIntensity:2 rContrast:3");
    EXPECT_EQ(TextOf(colour(false, false, 0, 0, 0)), "rColor");
    EXPECT_EQ(TextOf(border(true, true)), "rBorder:5 rCadre:2:3");
    EXPECT_EQ(TextOf(border(false, true)), "rCadre:2:3");
    // Neither border nor frame gives an empty text, not even a heading.
    EXPECT_EQ(TextOf(border(false, false)), "");
    EXPECT_EQ(TextOf(std::move(words)), "rText:'Votre texte'");
    EXPECT_EQ(TextOf(mirror(3)), "rMirorHV");
    EXPECT_EQ(TextOf(mirror(1)), "rMirorH");
    EXPECT_EQ(TextOf(mirror(2)), "rMirorV");
    // Flags 0 falls to the top-bottom key, as does 2.
    EXPECT_EQ(TextOf(mirror(0)), "rMirorV");
}

TEST(ActionKinds, ActionsWithoutAUsableObjectHaveNoText) {
    TScript script;
    // Three unusable actions: a kind without a class, a resize with no object, and a resize
    // holding a crop object.
    script.AddRead(static_cast<TActionKind>(9), true, nullptr);
    script.AddRead(akResize, true, nullptr);
    script.AddRead(akResize, true, std::make_unique<TCropParam>());  // mismatched pair
    // Each of them must be described as an empty text, not rejected or crashed on.
    for (int i = 0; i < script.Count(); ++i)
        EXPECT_TRUE(ActionDisplayText(*script.Items(i)).empty()) << i;
}

}  // namespace
}  // namespace pv
