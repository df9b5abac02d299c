/*
 * Tests the script runner: ResizeTargetSize against a table of sizes and modes, then RunAction and
 * Run on deterministic images. Most cases build the expected image by calling the imaging
 * operations directly and require the action to give the same pixels, both with and without a
 * scratch buffer. Other tests check that disabled, missing or mismatched actions change nothing
 * and that a keep-aspect resize writes its size into the action's own parameters. They also check
 * that runs repeat exactly and that an empty image carries through later actions.
 */
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "imaging/ColourOps.h"
#include "imaging/Drawing.h"
#include "imaging/Geometry.h"
#include "script/uScript.h"

namespace pv {
namespace {

// ---- Resize target size ----

TEST(ResizeTargetSize, Rules) {
    // Worked rows: a 1000x2000 portrait fills the 768 height and gets width trunc(768*1000/2000) =
    // 384. 3000x1000 in a 100.5 box rounds the width to 100 but takes the height from the
    // unrounded 100.5/3 = 33.5, truncated to 33. At 50 percent, 1001x777 truncates 500.5 and 388.5
    // to 500 and 388. 100000 * 50000 = 5e9 would overflow 32 bits before the division by 100.
    struct Case {
        const char* what;
        int w, h;
        bool keep;
        std::uint8_t mode;
        double pw, ph;
        int percent;
        int wantW, wantH;
    } cases[] = {
        {"keep, landscape fits the width", 2000, 1000, true, 0, 1024, 768, 0, 1024, 512},
        {"keep, portrait uses the height", 1000, 2000, true, 0, 1024, 768, 0, 384, 768},
        {"keep, square uses the height", 1000, 1000, true, 0, 1024, 768, 0, 768, 768},
        {"keep, square may exceed the box width", 1000, 1000, true, 0, 600, 800, 0, 800, 800},
        {"keep, landscape too tall for the box", 1200, 1000, true, 0, 1024, 768, 0, 921, 768},
        {"keep, box halves round to even", 3000, 1000, true, 0, 100.5, 768, 0, 100, 33},
        {"keep beats percentage", 2000, 1000, true, 1, 1024, 768, 50, 1024, 512},
        {"percentage 50", 1001, 777, false, 1, 1024, 768, 50, 500, 388},
        {"percentage 300", 10, 3, false, 1, 0, 0, 300, 30, 9},
        {"percentage without wrap", 100000, 100000, false, 1, 0, 0, 50000, 50000000, 50000000},
        {"pixels truncate", 640, 480, false, 0, 1024.7, 767.9, 0, 1024, 767},
        {"empty source keeps aspect", 0, 0, true, 0, 1024, 768, 0, 0, 768},
        {"negative sizes give 0", 10, 10, false, 0, -5, -1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TResizeParam p;
        p.KeepAspect = c.keep;
        p.SizeMode = c.mode;
        p.Width = c.pw;
        p.Height = c.ph;
        p.Percent = c.percent;
        // Starting both outputs at -1 shows they are always written.
        int w = -1, h = -1;
        ResizeTargetSize(c.w, c.h, p, w, h);
        EXPECT_EQ(w, c.wantW) << c.what;
        EXPECT_EQ(h, c.wantH) << c.what;
        // Only KeepAspect writes the produced size back into p.
        if (c.keep) {
            EXPECT_EQ(p.Width, c.wantW) << c.what;
            EXPECT_EQ(p.Height, c.wantH) << c.what;
        } else {
            EXPECT_EQ(p.Width, c.pw) << c.what;
            EXPECT_EQ(p.Height, c.ph) << c.what;
        }
    }
}

// The default box gives 1024x512 for 2000x1000 and writes that back. The second run fills width
// 1024 with height trunc(1024*0.5) = 512, which is not above 512, so it lands on the same size.
TEST(ResizeTargetSize, KeepAspectIsStableWhenRunAgain) {
    TResizeParam p;
    p.KeepAspect = true;
    int w = 0, h = 0;
    ResizeTargetSize(2000, 1000, p, w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
    ResizeTargetSize(2000, 1000, p, w, h);
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 512);
}

// Opaque noise with some translucent pixels, the same for a given seed.
TBitmap32 Noise(int w, int h, unsigned seed = 7) {
    // Pixels where (x + y) % 5 == 0 keep their random alpha, and the rest are made opaque. The
    // fixed seed lets expected and actual images start from identical pixels.
    TBitmap32 b(w, h);
    std::mt19937 rng(seed);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const std::uint32_t v = rng();
            b.SetPixel(x, y, (x + y) % 5 == 0 ? v : (v | 0xFF000000u));
        }
    }
    return b;
}

// A photo-like image: smooth gradients, so that resampling has something to do.
TBitmap32 Gradient(int w, int h) {
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // The blue channel wraps every 256 steps of x + y.
            b.SetPixel(x, y, Color32(x * 255 / w, y * 255 / h, (x + y) & 255));
        }
    }
    return b;
}

TResizeParam Percent(int percent) {
    TResizeParam p;
    p.SizeMode = 1;
    p.Percent = percent;
    return p;
}

struct KindCase {
    const char* name;
    std::function<std::unique_ptr<TParam>()> param;
    // What the action must produce, by calling the operations directly.
    std::function<void(TBitmap32& image)> expected;
};

TEST(ScriptRun, EachKindDoesWhatItsOperationsDo) {
    const KindCase cases[] = {
        {"resize 50 percent", [] { return std::make_unique<TResizeParam>(Percent(50)); },
         [](TBitmap32& b) {
             // The expected size comes from the same ResizeTargetSize, and the resample goes into
             // a separate bitmap, as the action's does into tmp.
             TResizeParam p = Percent(50);
             int w, h;
             ResizeTargetSize(b.Width(), b.Height(), p, w, h);
             TBitmap32 t(w, h);
             Resample(t, b, TResampleKernel::Lanczos3);
             b = t;
         }},
        {"rotate 30 on a GUI colour",
         [] {
             auto p = std::make_unique<TRotateParam>();
             p->Angle = 30;
             p->Background = 0x000000FF;  // red in the GUI convention
             return p;
         },
         [](TBitmap32& b) {
             TBitmap32 t;
             RotateBitmap(t, b, GuiColorToColor32(0x000000FF), 30);
             TBitmap32 out;
             // The action composes in place on tmp; composing into a fresh bitmap here must give
             // the same pixels.
             ComposeOnBackground(out, t, GuiColorToColor32(0x000000FF));
             b = out;
         }},
        {"crop partly outside",
         [] {
             auto p = std::make_unique<TCropParam>();
             p->Left = 5;
             p->Top = 3;
             p->Right = 40;
             p->Bottom = 50;
             return p;
         },
         [](TBitmap32& b) {
             TBitmap32 t;
             CropBitmap(t, b, 5, 3, 40, 50);
             b = t;
         }},
        {"mirror both ways, other bits ignored",
         [] {
             auto p = std::make_unique<TMirorParam>();
             // 0xF3 has bits 1 and 2 set among others, and only those two count, so both flips
             // happen.
             p->Flags = 0xF3;
             return p;
         },
         [](TBitmap32& b) {
             FlipHorizontal(b);
             FlipVertical(b);
         }},
        {"mirror top to bottom",
         [] {
             auto p = std::make_unique<TMirorParam>();
             p->Flags = 2;
             return p;
         },
         [](TBitmap32& b) { FlipVertical(b); }},
        {"colour: everything",
         [] {
             auto p = std::make_unique<TColorParam>();
             p->Gray = p->Negative = true;
             p->Sepia = 30;
             p->Contrast = 20;
             p->Intensity = -10;
             return p;
         },
         [](TBitmap32& b) {
             GrayscaleBitmap(b);
             NegativeBitmap(b);
             SepiaBitmap(b, 30);
             AdjustBitmap(b, -10, 20);
         }},
        {"colour: contrast only",
         [] {
             auto p = std::make_unique<TColorParam>();
             p->Contrast = 20;
             return p;
         },
         [](TBitmap32& b) { AdjustBitmap(b, 0, 20); }},
        {"border and frame",
         [] {
             auto p = std::make_unique<TBorderParam>();
             p->Border = p->Frame = true;
             p->BorderWidth = 4;
             p->BorderColor = 0xFF102030;
             p->FrameColor = 0xFFFFFFFF;
             p->FrameWidth = 2;
             p->FrameOffset = 3;
             return p;
         },
         [](TBitmap32& b) {
             TBitmap32 t;
             AddBorder(b, t, 4, 0xFF102030);
             // Rounded is never set, and the expected call passes false.
             DrawFrame(t, b, false, 0xFFFFFFFF, 2, 3);
         }},
        {"frame only",
         [] {
             auto p = std::make_unique<TBorderParam>();
             p->Frame = true;
             p->BorderWidth = 9;  // no border asked: not drawn
             p->FrameColor = 0xFF00FF00;
             p->FrameWidth = 1;
             return p;
         },
         [](TBitmap32& b) {
             TBitmap32 t = b;
             DrawFrame(t, b, false, 0xFF00FF00, 1, 0);
         }},
        {"text",
         [] {
             auto p = std::make_unique<TTextParam>();
             p->Text = "Ab";
             p->FontName = "DejaVu Sans";
             p->Color = 0xFFFFFF00;
             p->Left = 2;
             p->Top = 2;
             p->Right = 50;
             p->Bottom = 30;
             return p;
         },
         [](TBitmap32& b) { DrawFittedText(b, "Ab", "DejaVu Sans", 0xFFFFFF00, 2, 2, 50, 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap32 expected = Noise(61, 47);
        c.expected(expected);
        // A case that left the noise unchanged would pass without testing anything.
        ASSERT_FALSE(expected == Noise(61, 47)) << "the case must change the image";

        // Same buffer as source and target, as every caller does.
        TScript script;
        ASSERT_EQ(script.Add(c.param()), 0);
        TBitmap32 image = Noise(61, 47);
        script.RunAction(image, image, 0);
        EXPECT_EQ(image.Width(), expected.Width());
        EXPECT_EQ(image.Height(), expected.Height());
        EXPECT_TRUE(image == expected);

        // With a reused scratch buffer the result is the same.
        TBitmap32 scratch = Noise(200, 100, 3);
        TBitmap32 again = Noise(61, 47);
        script.RunAction(again, again, 0, &scratch);
        EXPECT_TRUE(again == expected);
    }
}

// Index 0 is disabled, 1 has an unknown kind with no parameters, 2 pairs the resize kind with
// colour parameters, and 3, 100 and -1 name no action. Source and target are distinct bitmaps, and
// neither may change.
TEST(ScriptRun, NothingHappensForDisabledMissingOrUnknownActions) {
    TScript script;
    script.Add(std::make_unique<TMirorParam>());
    script.Items(0)->Enabled = false;
    script.AddRead(static_cast<TActionKind>(9), true, nullptr);
    // A kind whose parameter object is of another class.
    script.AddRead(akResize, true, std::make_unique<TColorParam>());
    const TBitmap32 original = Noise(9, 7);
    TBitmap32 target = Noise(5, 5, 99);
    const TBitmap32 untouched = target;
    TBitmap32 source = original;
    for (int index : {0, 1, 2, 3, 100, -1}) {
        script.RunAction(source, target, index);
        EXPECT_TRUE(target == untouched) << index;
        EXPECT_TRUE(source == original) << index;
    }
}

// The disabled resize is skipped entirely, so the mirror sees the sepia result at full size.
TEST(ScriptRun, ADisabledResizeBetweenTwoActionsChangesNothing) {
    TImageScript with("a"), without("a");
    TColorParam colour;
    colour.Sepia = 40;
    TMirorParam mirror;
    mirror.Flags = 1;
    with.AddAction(akColor, colour);
    with.AddAction(akResize, Percent(30));
    with.GetAction(1)->Enabled = false;
    with.AddAction(akMiror, mirror);
    without.AddAction(akColor, colour);
    without.AddAction(akMiror, mirror);
    TBitmap32 a = Noise(40, 30), b = Noise(40, 30);
    with.Run(a, a);
    without.Run(b, b);
    EXPECT_TRUE(a == b);
}

// 400x300 halves to 200x150 and turns 90 degrees to 150x200. The crop then keeps the top-left
// 10x10, which must match the step-by-step rotated image pixel for pixel.
TEST(ScriptRun, ResizeRotateCropGivesTheTopLeftOfTheRotatedImage) {
    TImageScript image("a");
    image.AddAction(akResize, Percent(50));
    TRotateParam rotate;
    rotate.Angle = 90;
    image.AddAction(akRotate, rotate);
    TCropParam crop;
    crop.Right = crop.Bottom = 10;
    image.AddAction(akCrop, crop);

    const TBitmap32 source = Gradient(400, 300);
    TBitmap32 result = source;
    image.Run(result, result);
    ASSERT_EQ(result.Width(), 10);
    ASSERT_EQ(result.Height(), 10);

    TBitmap32 rotated = source;
    image.RunAction(rotated, rotated, 0);
    image.RunAction(rotated, rotated, 1);
    ASSERT_EQ(rotated.Width(), 150);
    ASSERT_EQ(rotated.Height(), 200);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 10; ++x) ASSERT_EQ(result.Pixel(x, y), rotated.Pixel(x, y));
    }
}

TEST(ScriptRun, KeepAspectResizeWritesTheSizeItProducedBack) {
    struct Row {
        int w, h;
        double expectW, expectH;
    };
    // The default box is 1024x768. 4000x3000 fills the width, with height trunc(1024*0.75) = 768,
    // and the portrait 3000x4000 fills the height, with width trunc(768*0.75) = 576.
    for (const Row& row : {Row{4000, 3000, 1024, 768}, Row{3000, 4000, 576, 768}}) {
        TImageScript image("a");
        TResizeParam box;
        box.KeepAspect = true;
        image.AddAction(akResize, box);
        TBitmap32 b(row.w, row.h);
        image.Run(b, b);
        auto* p = dynamic_cast<TResizeParam*>(image.GetAction(0)->Param.get());
        EXPECT_EQ(p->Width, row.expectW);
        EXPECT_EQ(p->Height, row.expectH);
        EXPECT_EQ(b.Width(), row.expectW);
        EXPECT_EQ(b.Height(), row.expectH);
        EXPECT_EQ(box.Width, 1024);  // the tool's object is not the action's
    }
}

// Each action is present but neutral: zero colour settings, a border without width and an empty
// text.
TEST(ScriptRun, NeutralActionsLeaveThePixelsAsTheyWere) {
    TImageScript image("a");
    image.AddAction(akColor, TColorParam{});
    TBorderParam border;
    border.Border = true;  // but no width
    image.AddAction(akBorder, border);
    TTextParam text;  // empty text
    text.Right = text.Bottom = 100;
    image.AddAction(akText, text);
    const TBitmap32 original = Noise(33, 21);
    TBitmap32 b = original;
    image.Run(b, b);
    EXPECT_TRUE(b == original);
}

// The first run writes 20x15 back into the action's box, since 64x48 fills width 20 with height
// trunc(20*0.75) = 15. A second run from the written-back box must give the same image.
TEST(ScriptRun, RunningTwiceGivesTheSameResultAndAnEmptyImageCarriesOn) {
    TImageScript image("a");
    TResizeParam box;
    box.KeepAspect = true;
    box.Width = 20;
    box.Height = 20;
    image.AddAction(akResize, box);
    TColorParam sepia;
    sepia.Gray = true;
    sepia.Sepia = 30;
    image.AddAction(akColor, sepia);
    TBitmap32 first = Noise(64, 48), second = Noise(64, 48);
    image.Run(first, first);
    image.Run(second, second);
    EXPECT_TRUE(first == second);
    EXPECT_EQ(first.Width(), 20);

    // A crop to nothing leaves an empty image that later actions start from.
    TImageScript empty("b");
    // The default crop leaves an empty image, and the sepia and mirror that follow keep it empty.
    empty.AddAction(akCrop, TCropParam{});
    empty.AddAction(akColor, sepia);
    empty.AddAction(akMiror, TMirorParam{});
    TBitmap32 b = Noise(10, 10);
    empty.Run(b, b);
    EXPECT_TRUE(b.Empty());
}

// With distinct bitmaps the mirror first copies into target, so source keeps its pixels.
TEST(ScriptRun, DistinctSourceAndTargetLeaveTheSourceAlone) {
    TImageScript image("a");
    TMirorParam mirror;
    mirror.Flags = 1;
    image.AddAction(akMiror, mirror);
    const TBitmap32 original = Noise(12, 9);
    TBitmap32 source = original, target;
    image.Run(source, target);
    EXPECT_TRUE(source == original);
    TBitmap32 expected = original;
    FlipHorizontal(expected);
    EXPECT_TRUE(target == expected);
}

}  // namespace
}  // namespace pv
