// Decoding pictures from the module's resources, and the pictures themselves.
#include "ui/gdiplus_bitmap.h"

#include <gtest/gtest.h>

#include "ui/gdiplus_session.h"
#include "ui/module_handle.h"
#include "ui/resource.h"

using namespace dz;

namespace {

// GoogleTest builds a fresh fixture for each test, so the session starts before the test body and
// ends after the body's locals are gone. A picture declared in a test is therefore destroyed while
// GDI+ is still running.
class GdiPlusBitmapResourceTest : public ::testing::Test {
 protected:
  ui::GdiplusSession gdiplus_;
};

TEST_F(GdiPlusBitmapResourceTest, LoadsTheCrashPictureAs24BitAt160By90) {
  ASSERT_TRUE(gdiplus_.active());
  CGdiPlusBitmapResource picture;
  ASSERT_TRUE(picture.Load(IDR_CRASH_PICTURE, L"PNG", ui::CurrentModule()));
  EXPECT_TRUE(picture.IsLoaded());
  EXPECT_EQ(160u, picture.width());
  EXPECT_EQ(90u, picture.height());
  // The picture is centred and the reload button's top edge is 50 pixels below the middle.
  EXPECT_LE(picture.height(), 100u) << "a taller picture reaches under the reload button";
  Gdiplus::PixelFormat format = 0;
  Gdiplus::DllExports::GdipGetImagePixelFormat(picture.bitmap(), &format);
  EXPECT_EQ(PixelFormat24bppRGB, format);
  picture.Empty();
  EXPECT_FALSE(picture.IsLoaded());
  EXPECT_EQ(0u, picture.width());
}

TEST_F(GdiPlusBitmapResourceTest, ButtonFaceIs24BitAt64By16) {
  // Zero width and height without LR_DEFAULTSIZE keep the resource's own size. LR_CREATEDIBSECTION
  // keeps its own colour depth, so the 24 checked below does not depend on the display mode.
  HBITMAP face =
      static_cast<HBITMAP>(::LoadImageW(ui::CurrentModule(), MAKEINTRESOURCEW(IDB_RELOAD_BUTTON),
                                        IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  ASSERT_TRUE(face);
  BITMAP info = {};
  ASSERT_TRUE(::GetObjectW(face, sizeof(info), &info));
  EXPECT_EQ(64, info.bmWidth);
  EXPECT_EQ(16, info.bmHeight);
  EXPECT_EQ(24, info.bmBitsPixel);
  ::DeleteObject(face);
}

struct MissingCase {
  const char* what;
  UINT id;
  // May hold an integer resource type such as RT_BITMAP instead of a pointer to text, so it must
  // not be read or printed as a string.
  const wchar_t* type;
};

class GdiPlusBitmapResourceFailureTest : public GdiPlusBitmapResourceTest,
                                         public ::testing::WithParamInterface<MissingCase> {};

TEST_P(GdiPlusBitmapResourceFailureTest, FailsAndLeavesTheObjectEmpty) {
  CGdiPlusBitmapResource picture;
  // A successful load comes first, so that the failing one has a picture to discard; on a fresh
  // object the emptiness checks would prove nothing.
  ASSERT_TRUE(picture.Load(IDR_CRASH_PICTURE, L"PNG", ui::CurrentModule()));
  EXPECT_FALSE(picture.Load(GetParam().id, GetParam().type, ui::CurrentModule()))
      << GetParam().what;
  EXPECT_FALSE(picture.IsLoaded());
  EXPECT_EQ(0u, picture.width());
  // And it still loads afterwards.
  EXPECT_TRUE(picture.Load(IDR_CRASH_PICTURE, L"PNG", ui::CurrentModule()));
}

// A resource is found by type and id together, so the picture's valid id still fails under "JPEG".
// The first two cases fail in the lookup, the third only in decoding.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    GdiPlusBitmapResourceFailureTest,
    ::testing::Values(MissingCase{"missing id", 999, L"PNG"},
                      MissingCase{"wrong type", IDR_CRASH_PICTURE, L"JPEG"},
                      // A bitmap resource has no file header: not a picture GDI+ can read.
                      MissingCase{"undecodable", IDB_RELOAD_BUTTON, RT_BITMAP}));

}  // namespace
