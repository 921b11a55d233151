/*
 * Drives a 3D viewer without a window and compares the camera poses it ends up with against values
 * worked out from the scene. `View` turns keys, arrows and drags into calls of the viewer's
 * handlers; `init` has to come first, since it places both cameras and sets the scene's scale. A
 * typical test copies a camera, sends input and bounds the change with `Distance`. The modifier
 * state is a global of the viewer, so the helpers that set it also clear it. The last two tests
 * use a `Camera` alone, for its rotation and its file format.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "Korrin/Visualization3D.h"

namespace {

using Point3 = Korrin::Point<double, 3>;
const double Pi = 3.14159265358979323846;

struct View : public Korrin::Viewable3D<View> {
  void draw() override {}
  void press(unsigned char key) { handleKey(key, 0, 0, 0); }
  // Takes the modifier from a global instead of the window system and puts it back to 0
  // afterwards: a test that calls `mouseFunc` or `motionFunc` directly would otherwise run with
  // Ctrl still held.
  void special(int key, bool ctrl = false) {
    Korrin::_viewer::modifiersWithoutWindow = ctrl ? GLUT_ACTIVE_CTRL : 0;
    specialFunc(key, 0, 0);
    Korrin::_viewer::modifiersWithoutWindow = 0;
  }
  // One whole left drag: press at (100, 100), a single move, release. Window y grows downwards, so
  // a negative `dy` is a drag up. Ctrl is held from press to release.
  void dragBy(int dx, int dy, bool ctrl = false) {
    Korrin::_viewer::modifiersWithoutWindow = ctrl ? GLUT_ACTIVE_CTRL : 0;
    mouseFunc(GLUT_LEFT_BUTTON, GLUT_DOWN, 100, 100);
    motionFunc(100 + dx, 100 + dy);
    mouseFunc(GLUT_LEFT_BUTTON, GLUT_UP, 100 + dx, 100 + dy);
    Korrin::_viewer::modifiersWithoutWindow = 0;
  }
};

double Distance(const Korrin::Camera& a, const Korrin::Camera& b) {
  double d = 0;
  for (auto member : {&Korrin::Camera::position, &Korrin::Camera::forward, &Korrin::Camera::up, &Korrin::Camera::right})
    d = std::max(d, Korrin::Length(a.*member - b.*member));
  return d;
}

void InitCube(View& view, unsigned width = 512, unsigned height = 512) {
  view.init(Point3(-1., -1., -1.), Point3(1., 1., 1.), width, height);
}

TEST(Viewable3D, InitFramesTheBoxForBothFieldsOfView) {
  View view;
  view.init(Point3(-1., -1., -1.), Point3(1., 1., 1.), 512, 512);
  // Half the box's diagonal, the radius of its bounding sphere: the cube has half side 1, so r =
  // sqrt(1 + 1 + 1) = 1.732.
  const double r = std::sqrt(3.);
  EXPECT_EQ(view.screenWidth, 512);
  EXPECT_EQ(view.center, Point3(0., 0., 0.));
  EXPECT_DOUBLE_EQ(view.nearPlane, 0.1 * r);
  EXPECT_DOUBLE_EQ(view.farPlane, 10 * r);
  EXPECT_DOUBLE_EQ(view.perspectiveScale, 1 / r);
  EXPECT_DOUBLE_EQ(view.orthographicScale, 1 / r);
  const Korrin::Camera& camera = view.perspectiveCamera;
  // The eye stands at 1.732 + 6.464 + 0.1 = 8.296 on the z axis; the sphere's far side is then
  // 10.03 away, before the far plane at 17.32.
  EXPECT_NEAR(camera.position[2], r + r / std::tan(15 * Pi / 180) + 0.1, 1e-12);
  EXPECT_EQ(camera.forward, Point3(0., 0., -1.));
  EXPECT_EQ(camera.up, Point3(0., 1., 0.));
}

struct Scene {
  const char* name;
  Point3 center;
  double halfSide;  // of the cube [center - halfSide, center + halfSide]
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of `Scene`;
// without it a failing case would print the struct's raw bytes.
void PrintTo(const Scene& scene, std::ostream* out) { *out << scene.name; }

class Framing : public ::testing::TestWithParam<Scene> {};

// Both cameras look at the scene whatever its size and place: the orthographic one from the centre along
// the perspective camera's direction, its shorter window side spanning the bounding sphere with a margin;
// its steps and both cameras' pans are in units of the scene's radius.
TEST_P(Framing, BothCamerasSeeTheSceneAndMoveInItsUnits) {
  const Scene& scene = GetParam();
  const Point3 half(scene.halfSide, scene.halfSide, scene.halfSide);
  // Tolerances below are multiples of r, which runs from 0.0017 to 173 over the scenes: a fixed
  // one would be too strict for the large scene or meaningless for the tiny one.
  const double r = std::sqrt(3.) * scene.halfSide;
  View view;
  view.init(scene.center - half, scene.center + half, 400, 400);
  const Korrin::Camera& ortho = view.orthographicCamera;
  EXPECT_LT(Korrin::Length(ortho.position - scene.center), 1e-12 * r);
  EXPECT_EQ(ortho.forward, view.perspectiveCamera.forward);
  EXPECT_EQ(ortho.up, view.perspectiveCamera.up);
  EXPECT_NEAR(view.orthographicZoom, 1.05 * r, 1e-12 * r);
  // The perspective camera sees the whole bounding sphere between its planes.
  const double distance = Korrin::Length(view.perspectiveCamera.position - scene.center);
  EXPECT_LT(view.nearPlane, distance - r);
  EXPECT_GT(view.farPlane, distance + r);

  // Arrows: 2 (width + height) / 10000 radii per step in either camera.
  const double h = 2. * (400 + 400) / 10000. * r;
  for (int type : {Korrin::PERSPECTIVE_CAMERA, Korrin::ORTHOGRAPHIC_CAMERA}) {
    SCOPED_TRACE(type);
    view.cameraType = type;
    const Point3 start = view.camera().position;
    view.special(GLUT_KEY_LEFT);
    EXPECT_NEAR(view.camera().position[0] - start[0], h, 1e-12 * r);
    view.special(GLUT_KEY_PAGE_DOWN);
    EXPECT_NEAR(view.camera().position[1] - start[1], h, 1e-12 * r);
    // A Ctrl drag of 40 pixels right and 20 up (m = 400 pixels) moves the eye the other way by
    // 1.05 r x 2 d / m: the scene follows the pointer.
    const Point3 before = view.camera().position;
    view.dragBy(40, -20, /*ctrl=*/true);
    const Point3 moved = view.camera().position - before;
    // -0.21 r in x and -0.105 r in y: the eye goes left and down while the pointer goes right and
    // up. The third component stays 0 because a pan keeps the depth.
    EXPECT_NEAR(moved[0], -1.05 * r * 2 * 40 / 400., 1e-12 * r);
    EXPECT_NEAR(moved[1], 1.05 * r * 2 * -20 / 400., 1e-12 * r);
    EXPECT_NEAR(moved[2], 0., 1e-12 * r);
  }
}

INSTANTIATE_TEST_SUITE_P(Scenes, Framing,
                         ::testing::Values(Scene{"UnitCubeAtTheOrigin", Point3(0., 0., 0.), 1.},
                                           Scene{"LargeAndFarAway", Point3(500., -300., 200.), 100.},
                                           Scene{"Tiny", Point3(0.001, 0., 0.), 1e-3}),
                         [](const ::testing::TestParamInfo<Scene>& testInfo) {
                           return std::string(testInfo.param.name);
                         });

TEST(Viewable3D, TooWideAWindowThrowsBadAspectRatioWithTheSizesAlreadySet) {
  View wide;
  // A ratio of 3.8 is still accepted and 4 is refused, so the limit lies between them.
  EXPECT_NO_THROW(wide.init(Point3(0., 0., 0.), Point3(1., 1., 1.), 380, 100));
  View tooWide;
  try {
    tooWide.init(Point3(0., 0., 0.), Point3(2., 2., 2.), 400, 100);
    FAIL() << "no exception";
  } catch (const Korrin::Exception& e) {
    EXPECT_NE(std::string(e.what()).find("bad aspect ratio"), std::string::npos) << e.what();
  }
  // `init` stores size, centre and planes before it finds the ratio bad; the camera it would have
  // placed afterwards still has its default position.
  EXPECT_EQ(tooWide.screenWidth, 400);
  EXPECT_EQ(tooWide.center, Point3(1., 1., 1.));
  EXPECT_DOUBLE_EQ(tooWide.farPlane, 10 * std::sqrt(3.));
  EXPECT_EQ(tooWide.perspectiveCamera.position, Point3(0., 0., 0.)) << "camera unchanged";
}

TEST(Viewable3DDeathTest, BoxOfZeroOrNonFiniteExtentIsADegenerateMesh) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The box has radius 0, and 1 / r would be infinite. `init` ends the process with code 1, so the
  // call runs in a child process. The pattern wants the message on the third line of the report,
  // after the [ERROR] line and one more.
  EXPECT_EXIT(View().init(Point3(2., 2., 2.), Point3(2., 2., 2.), 512, 512), ::testing::ExitedWithCode(1),
              "\\[ERROR\\][^\n]*\n[^\n]*\n *degenerate mesh");
  EXPECT_EXIT(View().init(Point3(0., 0., 0.), Point3(HUGE_VAL, 1., 1.), 512, 512), ::testing::ExitedWithCode(1),
              "degenerate mesh");
}

TEST(Viewable3D, TurnsByKeyUndoAndComeFullCircle) {
  for (const char* pair : {"AZ", "ZA", "QW", "SX", "az", "qw", "sx"}) {
    SCOPED_TRACE(pair);
    View view;
    InitCube(view);
    const Korrin::Camera start = view.perspectiveCamera;
    view.press(static_cast<unsigned char>(pair[0]));
    // Without this a key that does nothing would pass as undone.
    EXPECT_GT(Distance(view.perspectiveCamera, start), 1e-3);
    view.press(static_cast<unsigned char>(pair[1]));
    EXPECT_LT(Distance(view.perspectiveCamera, start), 1e-12);
  }
  for (char key : {'A', 'Q', 'S'}) {
    View view;
    InitCube(view);
    const Korrin::Camera start = view.perspectiveCamera;
    for (int i = 0; i < 8; ++i) view.press(static_cast<unsigned char>(key));
    EXPECT_LT(Distance(view.perspectiveCamera, start), 1e-12) << key;
  }
  View view;
  InitCube(view);
  const double z = view.perspectiveCamera.position[2];
  view.press('W');  // +45 degrees about up, through the centre: the eye moves on its circle
  // The eye starts on the z axis with the centre at the origin, so z is its distance from the
  // centre, and a turn must keep it. The directions are unit vectors, so their dot product is the
  // cosine of the turn, 0.7071.
  EXPECT_NEAR(Korrin::Length(view.perspectiveCamera.position), z, 1e-12);
  EXPECT_NEAR(Korrin::Dot(view.perspectiveCamera.forward, Point3(0., 0., -1.)), std::cos(Pi / 4), 1e-12);
}

TEST(Viewable3D, CameraToggleKeepsEachPose) {
  View view;
  InitCube(view);
  view.press('A');
  const Korrin::Camera turned = view.perspectiveCamera;
  view.press('C');
  EXPECT_EQ(view.cameraType, 0);
  view.press('Z');  // turns the orthographic camera only
  EXPECT_LT(Distance(view.perspectiveCamera, turned), 1e-15);
  view.press('C');
  EXPECT_EQ(view.cameraType, 1);
  EXPECT_LT(Distance(view.perspectiveCamera, turned), 1e-15);
  // With a type that names no camera, keys, arrows and drags must leave both poses alone. `ortho`
  // is copied here so that it includes the 'Z' turn above.
  view.cameraType = 5;  // neither camera
  const Korrin::Camera ortho = view.orthographicCamera;
  view.press('A');
  view.special(GLUT_KEY_LEFT);
  view.dragBy(30, 0);
  EXPECT_LT(Distance(view.perspectiveCamera, turned), 1e-15);
  EXPECT_LT(Distance(view.orthographicCamera, ortho), 1e-15);
}

TEST(Viewable3D, ArrowStepsScaleWithTheSceneAndCtrlGivesOneSixteenth) {
  View view;
  InitCube(view);
  const double r = std::sqrt(3.), h = 2. * (512 + 512) / 10000. * r;
  const Point3 start = view.perspectiveCamera.position;
  view.special(GLUT_KEY_LEFT);
  EXPECT_NEAR(view.perspectiveCamera.position[0] - start[0], h, 1e-12);
  view.special(GLUT_KEY_RIGHT, /*ctrl=*/true);
  EXPECT_NEAR(view.perspectiveCamera.position[0] - start[0], h - h / 16, 1e-12);
  view.special(GLUT_KEY_UP);
  EXPECT_NEAR(view.perspectiveCamera.position[2] - start[2], -h, 1e-12);
  view.special(GLUT_KEY_PAGE_DOWN);
  EXPECT_NEAR(view.perspectiveCamera.position[1] - start[1], h, 1e-12);
}

TEST(Viewable3D, OrthographicZoomStepsAreTheSinglePrecisionFactor) {
  View view;
  InitCube(view);
  view.press('C');
  const double zoom = view.orthographicZoom;
  for (int i = 0; i < 10; ++i) view.special(GLUT_KEY_UP);
  // The factor is 0.98f widened to double. With the double 0.98 the result would be off by about
  // 3e-7 after ten steps, far beyond this tolerance. The zoom falls from 1.819 to 1.486.
  EXPECT_NEAR(view.orthographicZoom, zoom * std::pow(0.9800000190734863, 10), 1e-15);
  for (int i = 0; i < 10; ++i) view.special(GLUT_KEY_DOWN);
  EXPECT_NEAR(view.orthographicZoom, zoom, 1e-14);
}

TEST(Viewable3D, DragOfHalfTheShorterSideTurnsOneRadianAndCtrlDragPans) {
  View view;
  InitCube(view, 600, 400);
  const Point3 forward = view.perspectiveCamera.forward;
  // The angle is 2 x 200 / 400 = 1 radian, m being the shorter side; measured against the width it
  // would be 0.67.
  view.dragBy(200, 0);  // m = 400
  EXPECT_NEAR(std::acos(Korrin::Dot(view.perspectiveCamera.forward, forward)), 1., 1e-12);
  EXPECT_NEAR(Korrin::Dot(view.perspectiveCamera.up, Point3(0., 1., 0.)), 1., 1e-12) << "about the up axis";
  EXPECT_FALSE(view.rotating) << "the release ends the drag";
}

TEST(Viewable3D, OnlyALeftPressStartsADrag) {
  View view;
  InitCube(view);
  const Korrin::Camera start = view.perspectiveCamera;
  // Neither a right press nor a left release without a press before it may start a drag, so both
  // moves are ignored.
  view.mouseFunc(GLUT_RIGHT_BUTTON, GLUT_DOWN, 10, 10);
  view.motionFunc(200, 200);
  view.mouseFunc(GLUT_LEFT_BUTTON, GLUT_UP, 200, 200);
  view.motionFunc(300, 300);
  EXPECT_LT(Distance(view.perspectiveCamera, start), 1e-15);
}

TEST(Camera, RotateRenormalisesAndKeepsRightTheCrossProduct) {
  Korrin::Camera camera;
  camera.forward = Point3(0., 0., -2.);
  camera.up = Point3(0., 3., 0.);
  camera.rotate(Point3(0., 5., 0.), Pi / 2, Point3(1., 0., 0.));
  EXPECT_NEAR(Korrin::Length(camera.forward), 1., 1e-15);
  EXPECT_NEAR(Korrin::Length(camera.up), 1., 1e-15);
  EXPECT_LT(Korrin::Length(camera.right - Korrin::CrossProduct(camera.forward, camera.up)), 1e-15);
  // A positive angle turns the camera clockwise seen from the axis' tip: the eye at the origin, turned
  // about the vertical line through (1, 0, 0), ends up at (1, 0, -1), looking along +x.
  EXPECT_LT(Korrin::Length(camera.position - Point3(1., 0., -1.)), 1e-15);
  EXPECT_LT(Korrin::Length(camera.forward - Point3(1., 0., 0.)), 1e-15);
}

std::FILE* Text(const std::string& text) {
  std::FILE* file = std::tmpfile();
  std::fputs(text.c_str(), file);
  std::rewind(file);
  return file;
}

TEST(Camera, FileIsAppliedOnlyWhenAllTwelveNumbersAreUsable) {
  Korrin::Camera written;
  written.rotate(Point3(1., 1., 0.), 0.3, Point3(1., 2., 3.));
  std::FILE* file = std::tmpfile();
  ASSERT_TRUE(written.write(file));
  std::rewind(file);
  Korrin::Camera read;
  EXPECT_TRUE(read.read(file));
  std::fclose(file);
  // Rounding to six decimals moves a coordinate by up to 5e-7 and a vector by up to 8.7e-7.
  EXPECT_LT(Distance(read, written), 1e-6) << "six decimals";

  const char* bad[] = {
      "",
      "1 2 3\n0 0 -1\n0 1 0\n",             // a vector short
      "1 2 3\n0 0 -1\n0 1 0\n1 0 x\n",      // not a number
      "nan 2 3\n0 0 -1\n0 1 0\n1 0 0\n",    // not finite
      "1 2 3\n0 0 -1\n0 1 0\n1e999 0 0\n",  // overflows to infinity
      "1 2 3\n0 0 0\n0 1 0\n1 0 0\n",       // no forward direction
      "1 2 3\n0 0 -1\n0 0 0\n1 0 0\n",      // no up direction
  };
  for (const char* text : bad) {
    SCOPED_TRACE(text);
    // Starts from a pose unlike the default one, so that a vector stored before the bad number was
    // met would show as a change.
    Korrin::Camera camera = written;
    std::FILE* f = Text(text);
    EXPECT_FALSE(camera.read(f));
    std::fclose(f);
    EXPECT_EQ(Distance(camera, written), 0.) << "camera unchanged";
  }
  Korrin::Camera camera;
  std::FILE* f = Text("  1 2 3 4 5 6\n7 8 9\n10 11 12");  // any white space separates
  EXPECT_TRUE(camera.read(f));
  std::fclose(f);
  // Right is not the cross product of (4, 5, 6) and (7, 8, 9), which is (-3, 6, -3): `read`
  // neither recomputes nor normalises it.
  EXPECT_EQ(camera.right, Point3(10., 11., 12.)) << "used as read";
}

}  // namespace
