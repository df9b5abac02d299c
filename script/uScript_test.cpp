/*
 * Tests the script model: new parameter objects start from fixed defaults, each parameter class
 * maps to one action kind, and adding an action stores a fresh copy of the given parameters rather
 * than the caller's object. The tests build parameters and push them through
 * TImageScript::AddAction, TScript::Add and AddRead. They then check the returned indices, kinds,
 * enabled flags, and that copies made by CopyParam and CopyScript share no storage with their
 * sources. Classes without a kind, and null parameters, are expected to be refused with -1 and to
 * leave the script's count unchanged.
 */
#include "script/uScript.h"

#include <gtest/gtest.h>

namespace pv {
namespace {

TEST(ScriptModel, NewParameterObjectsHoldTheirDefaults) {
    TResizeParam r;
    EXPECT_EQ(r.SizeMode, 0);
    EXPECT_EQ(r.Width, 1024.0);
    EXPECT_EQ(r.Height, 768.0);
    EXPECT_FALSE(r.KeepAspect);
    EXPECT_EQ(r.Percent, 0);
    TRotateParam t;
    EXPECT_EQ(t.Angle, 0.0f);
    EXPECT_EQ(t.Background, 0xFF000000u);
}

// Each row pairs a parameter object with the kind KindOfParam must report; -1 marks classes that
// have no kind and that AddAction must refuse.
TEST(ScriptModel, KindComesFromTheClass) {
    struct Row {
        std::unique_ptr<TParam> param;
        int kind;
    };
    Row rows[] = {
        {std::make_unique<TResizeParam>(), 0},  {std::make_unique<TRotateParam>(), 3},
        {std::make_unique<TCropParam>(), 4},    {std::make_unique<TBorderParam>(), 5},
        {std::make_unique<TColorParam>(), 6},   {std::make_unique<TMirorParam>(), 7},
        {std::make_unique<TTextParam>(), 8},    {std::make_unique<TAlignParam>(), -1},
        {std::make_unique<TScriptParam>(), -1},
    };
    TImageScript image("/photos/a.jpg");
    int added = 0;
    for (auto& row : rows) {
        EXPECT_EQ(KindOfParam(*row.param), row.kind);
        // The kind argument is ignored: akText for every object.
        const int index = image.AddAction(akText, *row.param);
        // Refused rows return -1 and do not advance added, so the accepted rows must still land at
        // indices 0, 1, 2 and so on, in order.
        if (row.kind < 0) {
            EXPECT_EQ(index, -1);
            continue;
        }
        ASSERT_EQ(index, added++);
        const TScriptAction* action = image.GetAction(index);
        EXPECT_EQ(action->Kind, row.kind);
        EXPECT_TRUE(action->Enabled);
        // The action holds its own object of the same dynamic type, not the row's pointer.
        EXPECT_NE(action->Param.get(), row.param.get());
        EXPECT_EQ(typeid(*action->Param), typeid(*row.param));
    }
    EXPECT_EQ(image.Script.Count(), added);
    // A null parameter is refused as well, and the count stays at the number accepted.
    EXPECT_EQ(image.AddAction(akResize, nullptr), -1);
    EXPECT_EQ(image.Script.Count(), added);
}

TEST(ScriptModel, AddingTheSameToolObjectTwiceGivesIndependentCopies) {
    TTextParam tool;
    tool.Text = "Votre texte";
    tool.FontName = "DejaVu Sans";
    tool.Color = 0xFF112233;
    tool.Left = 1;
    tool.Bottom = 40;
    TImageScript image("x.png");
    ASSERT_EQ(image.AddAction(akText, tool), 0);
    ASSERT_EQ(image.AddAction(akText, tool), 1);
    // Changing the tool after both adds must reach neither stored copy.
    tool.Text = "changed";
    tool.Left = 99;
    auto* first = dynamic_cast<TTextParam*>(image.GetAction(0)->Param.get());
    auto* second = dynamic_cast<TTextParam*>(image.GetAction(1)->Param.get());
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second);
    for (auto* p : {first, second}) {
        EXPECT_EQ(p->Text, "Votre texte");
        EXPECT_EQ(p->FontName, "DejaVu Sans");
        EXPECT_EQ(p->Color, 0xFF112233u);
        EXPECT_EQ(p->Left, 1);
        EXPECT_EQ(p->Bottom, 40);
    }
    // The two stored copies are also independent of each other.
    first->Text = "one";
    EXPECT_EQ(second->Text, "Votre texte");
}

// Every field is set away from its default, Reserved included, so a field that CopyParam skipped
// would show up in the checks below.
TEST(ScriptModel, CopiesCarryEveryField) {
    TResizeParam r;
    r.SizeMode = 1;
    r.Width = 12.5;
    r.Height = 7;
    r.Reserved = 3;
    r.KeepAspect = true;
    r.Percent = 42;
    auto copy = CopyParam(r);
    auto* c = dynamic_cast<TResizeParam*>(copy.get());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->SizeMode, 1);
    EXPECT_EQ(c->Width, 12.5);
    EXPECT_EQ(c->Height, 7);
    EXPECT_EQ(c->Reserved, 3);
    EXPECT_TRUE(c->KeepAspect);
    EXPECT_EQ(c->Percent, 42);

    TBorderParam b;
    b.Border = b.Frame = b.Rounded = true;
    b.BorderColor = 1;
    b.BorderWidth = 2;
    b.FrameColor = 3;
    b.FrameWidth = 4;
    b.FrameOffset = 5;
    auto bcopy = CopyParam(b);
    auto* bc = dynamic_cast<TBorderParam*>(bcopy.get());
    ASSERT_TRUE(bc);
    EXPECT_TRUE(bc->Border && bc->Frame && bc->Rounded);
    // The four values are checked as one sum: 1 + 2 + 3 + 4 = 10.
    EXPECT_EQ(bc->BorderColor + bc->BorderWidth + bc->FrameColor + bc->FrameWidth, 10u);
    EXPECT_EQ(bc->FrameOffset, 5);
    // A class without a kind gives no copy at all.
    EXPECT_EQ(CopyParam(TAlignParam{}), nullptr);
}

TEST(ScriptModel, ActionsKeepTheirIdentityWhenMoved) {
    TScript script;
    script.Add(std::make_unique<TColorParam>());
    script.Add(std::make_unique<TMirorParam>());
    TScriptAction* mirror = script.Items(1);
    // Swapping the stored pointers moves the action object itself, so IndexOf finds it by identity
    // at its new position.
    std::swap(script.Actions[0], script.Actions[1]);
    EXPECT_EQ(script.IndexOf(mirror), 0);
    EXPECT_EQ(script.Items(0)->Kind, akMiror);
    // Indices past either end give null instead of failing.
    EXPECT_EQ(script.Items(2), nullptr);
    EXPECT_EQ(script.Items(-1), nullptr);
    EXPECT_EQ(script.IndexOf(nullptr), -1);
    EXPECT_EQ(script.Add(nullptr), -1);
    // Refused adds, whether null or kindless, leave the count at 2.
    EXPECT_EQ(script.Add(std::make_unique<TAlignParam>()), -1);
    EXPECT_EQ(script.Count(), 2);
}

TEST(ScriptModel, CopiedScriptsShareNothing) {
    TScript script;
    TResizeParam box;
    box.KeepAspect = true;
    script.Add(std::make_unique<TResizeParam>(box));
    // An entry added through AddRead with kind 9, disabled and without parameters, checks that
    // CopyScript carries such entries over unchanged.
    script.AddRead(static_cast<TActionKind>(9), false, nullptr);
    TScript copy = CopyScript(script);
    ASSERT_EQ(copy.Count(), 2);
    EXPECT_NE(copy.Items(0)->Param.get(), script.Items(0)->Param.get());
    // Changing the copy's Width must leave the source's Width at 1024.
    dynamic_cast<TResizeParam*>(copy.Items(0)->Param.get())->Width = 5;
    EXPECT_EQ(dynamic_cast<TResizeParam*>(script.Items(0)->Param.get())->Width, 1024);
    EXPECT_EQ(copy.Items(1)->Kind, 9);
    EXPECT_FALSE(copy.Items(1)->Enabled);
    EXPECT_EQ(copy.Items(1)->Param, nullptr);
}

}  // namespace
}  // namespace pv
