#pragma once
// Three-dimensional viewers: `Korrin::Viewable3D` (two cameras, navigation, a projection fitted to the
// scene's bounding box, one light that follows the camera) and `Korrin::Camera`.
//
// The application derives from `Viewable3D<itself>`, implements `draw` (instead of `display`) and calls
// `init` once in its constructor with its bounding box and window size:
//
//   struct MyVisualization : public Korrin::Viewable3D<MyVisualization> {
//     MyVisualization(Point3 min, Point3 max) { init(min, max, 512, 512); }
//     void draw() override { /* lighting, colour material and depth test are on */ }
//   };
//
// Navigation (active camera: perspective at start, 'C' switches to the orthographic one and back):
//   'A'/'Z', 'Q'/'W', 'S'/'X'   turn by -/+45 degrees about the camera's right, up and forward axis through
//                               the scene centre; lower case by 1.40625 degrees
//   arrows, Page Up/Down        move the eye (perspective) or zoom (orthographic Up/Down); Ctrl: 1/16 steps
//   left drag                   rotate (m / 2 pixels turn one radian, m the shorter window side)
//   Ctrl + left drag            pan: the scene follows the pointer

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "Korrin/Exceptions.h"
#include "Korrin/Geometry.h"
#include "Korrin/Visualization.h"

namespace Korrin {

namespace _viewer {
constexpr double Pi = 3.14159265358979323846;
}  // namespace _viewer

/// The perspective camera's vertical field of view at start, degrees (it bounds the window's aspect:
/// `Korrin::MaxAspectRatio`).
constexpr double DefaultFieldOfView = 30;

/// A view: eye position and the unit forward, up and right directions (right = forward x up, normalised).
struct Camera {
  using Point3 = Point<double, 3>;
  Point3 position{0., 0., 0.};
  Point3 forward{0., 0., -1.};
  Point3 up{0., 1., 0.};
  Point3 right{1., 0., 0.};

  /// right = (forward x up) / |forward x up|.
  void updateRight() {
    right = CrossProduct(forward, up);
    right /= Length(right);
  }

  /// Turns the camera rigidly about the line through `center` along `axis` by `angle` radians: a positive
  /// angle turns the camera clockwise seen from the axis' tip (the scene appears to turn counter-clockwise).
  /// The directions are renormalised and `right` recomputed afterwards.
  void rotate(Point3 axis, double angle, Point3 center) {
    const Point3 n = axis / Length(axis);
    const double c = std::cos(angle), s = std::sin(angle);
    auto turn = [&](const Point3& v) { return v * c - CrossProduct(n, v) * s + n * (Dot(n, v) * (1. - c)); };
    position = center + turn(position - center);
    forward = turn(forward);
    up = turn(up);
    right = turn(right);
    forward /= Length(forward);
    right /= Length(right);
    up /= Length(up);
    updateRight();
  }

  /// Loads the view into the modelview matrix: identity, then gluLookAt(position, position + forward, up).
  void draw() const {
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    gluLookAt(position[0], position[1], position[2], position[0] + forward[0], position[1] + forward[1],
              position[2] + forward[2], up[0], up[1], up[2]);
  }

  /// Reads a camera file: position, forward, up and right, three numbers each (one vector per line as
  /// `write` puts them; any white space separates). The numbers go into a temporary first: the camera is
  /// changed only when all twelve parse and are finite and forward and up are not zero; otherwise it is
  /// left as it was and false is returned (the caller reports it).
  bool read(std::FILE* file) {
    Camera read;
    Point3* vectors[] = {&read.position, &read.forward, &read.up, &read.right};
    for (Point3* v : vectors) {
      float x, y, z;
      if (std::fscanf(file, " %f %f %f ", &x, &y, &z) != 3) return false;
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) return false;
      *v = Point3(x, y, z);
    }
    if (Point3::SquareNorm(read.forward) == 0 || Point3::SquareNorm(read.up) == 0) return false;
    *this = read;
    return true;
  }

  /// Writes the four vectors, one per line, as "%f %f %f\n". Returns whether every write succeeded.
  bool write(std::FILE* file) const {
    for (const Point3* v : {&position, &forward, &up, &right})
      if (std::fprintf(file, "%f %f %f\n", (*v)[0], (*v)[1], (*v)[2]) < 0) return false;
    return true;
  }
};

/// Base of the three-dimensional visualizations (see the top of this header).
template <typename VisualizationType>
struct Viewable3D : public Viewable<VisualizationType> {
  using Base = Viewable<VisualizationType>;
  using Point3 = Point<double, 3>;
  using typename Base::KeyboardCallBack;

  int cameraType = 1;                             // active camera: 1 perspective, 0 orthographic ('C')
  Camera perspectiveCamera;                       // pose of the perspective camera
  double fov = DefaultFieldOfView;                // vertical field of view, degrees
  double nearPlane = 0;                           // near clipping distance (set by `init`)
  double farPlane = 0;                            // far clipping distance (set by `init`)
  double perspectiveZoom = 1.05;                  // mouse-pan factor in perspective mode
  double perspectiveScale = 1;                    // 1 / r after `init`; the perspective key step is divided by it
  Camera orthographicCamera;                      // pose of the orthographic camera
  double orthographicZoom = 1.05;                 // half the extent of the shorter window side; also the pan factor
  double orthographicScale = 1;                   // 1 / r after `init`; depth range -10 / scale .. 10 / scale
  Point3 center;                                  // centre of all rotations; the box centre after `init`
  bool lightFollowsCamera = true;                 // recompute the light direction from the active camera every frame
  float lightPosition[4] = {0.f, 0.f, 0.f, 0.f};  // light 0, directional (w = 0)
  float lightAmbient[4] = {0.25f, 0.25f, 0.25f, 1.f};
  float lightDiffuse[4] = {0.7f, 0.7f, 0.7f, 1.f};
  // The specular term is what would saturate: ambient (with GL's global 0.2) and diffuse already take a
  // 0.75 grey facing the light to 0.86, and a full-strength highlight would lift a flat mesh facing the
  // camera (or any surface at the highlight's angle) to white, on the white background. At 0.05 the
  // brightest a 0.75 grey can get, at any angle, is 0.91 of white; the highlight still shows.
  float lightSpecular[4] = {0.05f, 0.05f, 0.05f, 1.f};
  float materialSpecular[4] = {1.f, 1.f, 1.f, 1.f};
  float materialShininess = 128.f;
  int mouseX = 0, mouseY = 0;  // last pointer position seen by `mouseFunc` or `motionFunc`
  bool rotating = false;       // a left drag rotates
  bool panning = false;        // a Ctrl + left drag pans

  Viewable3D() {
    // Null, like the base's own rows: the visualization is not constructed yet.
    this->callBacks.push_back(KeyboardCallBack(nullptr, 'C', "toggle camera", ToggleCameraCallBack));
  }

  /// The scene, drawn under the projection, camera and light that `display` sets up (lighting, two-sided
  /// lighting, colour material for ambient and diffuse, and the depth test are on).
  virtual void draw() = 0;

  /// The active camera: `perspectiveCamera` when `cameraType` is 1, `orthographicCamera` otherwise.
  Camera& camera() { return cameraType == 1 ? perspectiveCamera : orthographicCamera; }

  /// Fits the view to the box [min, max] in a width x height window: stores the window size, the centre
  /// and r = half the diagonal, sets the scales to 1 / r and the planes to 0.1 r and 10 r, and places the
  /// perspective camera on the +z side looking along -z so that the box fits both fields of view.
  /// Fails: a box of zero or non-finite extent is the fatal report "degenerate mesh"; a window too wide
  /// for the field of view (sin(fov / 2) x width / height > 1) throws `Korrin::Exception` "bad aspect
  /// ratio" with the size, centre, scales and planes already set and the camera unchanged.
  void init(const Point3& min, const Point3& max, unsigned width, unsigned height) {
    this->screenWidth = static_cast<int>(width);
    this->screenHeight = static_cast<int>(height);
    center = (min + max) / 2.;
    const double r = Length(min - center);
    if (!(r > 0) || !std::isfinite(r)) KORRIN_ERROR_OUT("degenerate mesh");
    orthographicScale = perspectiveScale = 1. / r;
    nearPlane = 0.1 * r;
    farPlane = 10. * r;
    const double a = fov * _viewer::Pi / 180. / 2.;
    const double s = std::sin(a) * width / height;
    if (!(s <= 1.)) KORRIN_THROW("bad aspect ratio");
    const double b = std::asin(s);
    perspectiveCamera.position =
        Point3(center[0], center[1], center[2] + std::max(r + r / std::tan(b), r + r / std::tan(a)) + 0.1);
    perspectiveCamera.forward = Point3(0., 0., -1.);
    perspectiveCamera.up = Point3(0., 1., 0.);
    perspectiveCamera.right = Point3(1., 0., 0.);
  }

  void display() override {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    if (cameraType == 1) {
      GLint viewport[4];
      glGetIntegerv(GL_VIEWPORT, viewport);
      gluPerspective(fov, static_cast<float>(viewport[2]) / static_cast<float>(viewport[3]), nearPlane, farPlane);
    } else {
      const double z = orthographicZoom, q = static_cast<double>(this->screenWidth) / this->screenHeight;
      const double depth = 10. / orthographicScale;
      if (this->screenWidth > this->screenHeight)
        glOrtho(-z * q, z * q, -z, z, -depth, depth);
      else
        glOrtho(-z, z, -z / q, z / q, -depth, depth);
    }
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    const Camera& active = camera();
    active.draw();
    if (lightFollowsCamera) {
      const Point3 light = active.up + active.right - 5. * active.forward;
      for (int d = 0; d < 3; ++d) lightPosition[d] = static_cast<float>(light[d]);
      lightPosition[3] = 0.f;
    }
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_FALSE);
    glLightModeli(GL_LIGHT_MODEL_TWO_SIDE, GL_TRUE);
    glLightfv(GL_LIGHT0, GL_AMBIENT, lightAmbient);
    glLightfv(GL_LIGHT0, GL_DIFFUSE, lightDiffuse);
    glLightfv(GL_LIGHT0, GL_SPECULAR, lightSpecular);
    glLightfv(GL_LIGHT0, GL_POSITION, lightPosition);
    glEnable(GL_LIGHT0);
    glEnable(GL_LIGHTING);
    glColorMaterial(GL_FRONT_AND_BACK, GL_AMBIENT_AND_DIFFUSE);
    glEnable(GL_COLOR_MATERIAL);
    glEnable(GL_DEPTH_TEST);
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR, materialSpecular);
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS, materialShininess);
    draw();
  }

  void keyboardFunc(unsigned char key, int, int) override {
    if (cameraType != 0 && cameraType != 1) return;
    Camera& active = camera();
    const double big = _viewer::Pi / 4, small = _viewer::Pi / 128;
    switch (key) {
      case 'A':
        active.rotate(Point3(active.right), -big, center);
        break;
      case 'Z':
        active.rotate(Point3(active.right), big, center);
        break;
      case 'Q':
        active.rotate(Point3(active.up), -big, center);
        break;
      case 'W':
        active.rotate(Point3(active.up), big, center);
        break;
      case 'S':
        active.rotate(Point3(active.forward), -big, center);
        break;
      case 'X':
        active.rotate(Point3(active.forward), big, center);
        break;
      case 'a':
        active.rotate(Point3(active.right), -small, center);
        break;
      case 'z':
        active.rotate(Point3(active.right), small, center);
        break;
      case 'q':
        active.rotate(Point3(active.up), -small, center);
        break;
      case 'w':
        active.rotate(Point3(active.up), small, center);
        break;
      case 's':
        active.rotate(Point3(active.forward), -small, center);
        break;
      case 'x':
        active.rotate(Point3(active.forward), small, center);
        break;
      default:
        break;
    }
  }

  void specialFunc(int key, int, int) override {
    double h = 2. * (this->screenWidth + this->screenHeight) / 10000.;
    if (KeyModifiers() & GLUT_ACTIVE_CTRL) h *= 0.0625;
    const double zoomStep = static_cast<double>(0.98f);
    if (cameraType == 1) {
      Camera& c = perspectiveCamera;
      h /= perspectiveScale;
      switch (key) {
        case GLUT_KEY_LEFT:
          c.position += h * c.right;
          break;
        case GLUT_KEY_RIGHT:
          c.position -= h * c.right;
          break;
        case GLUT_KEY_UP:
          c.position += h * c.forward;
          break;
        case GLUT_KEY_DOWN:
          c.position -= h * c.forward;
          break;
        case GLUT_KEY_PAGE_UP:
          c.position -= h * c.up;
          break;
        case GLUT_KEY_PAGE_DOWN:
          c.position += h * c.up;
          break;
        default:
          break;
      }
    } else if (cameraType == 0) {
      Camera& c = orthographicCamera;
      switch (key) {
        case GLUT_KEY_LEFT:
          c.position += h * c.right;
          break;
        case GLUT_KEY_RIGHT:
          c.position -= h * c.right;
          break;
        case GLUT_KEY_UP:
          orthographicZoom *= zoomStep;
          break;
        case GLUT_KEY_DOWN:
          orthographicZoom /= zoomStep;
          break;
        case GLUT_KEY_PAGE_UP:
          c.position -= h * c.up;
          break;
        case GLUT_KEY_PAGE_DOWN:
          c.position += h * c.up;
          break;
        default:
          break;
      }
    }
    PostRedisplay();
  }

  void mouseFunc(int button, int state, int x, int y) override {
    mouseX = x;
    mouseY = y;
    rotating = panning = false;
    if (button == GLUT_LEFT_BUTTON && state == GLUT_DOWN) {
      if (KeyModifiers() & GLUT_ACTIVE_CTRL)
        panning = true;
      else
        rotating = true;
    }
  }

  void motionFunc(int x, int y) override {
    const int dx = x - mouseX, dy = y - mouseY;
    mouseX = x;
    mouseY = y;
    const double m = std::min(this->screenWidth, this->screenHeight);
    const double f = cameraType == 1 ? perspectiveZoom : orthographicZoom;
    if (cameraType == 0 || cameraType == 1) {
      Camera& active = camera();
      if (rotating) {
        active.rotate(Point3(active.up), 2. * dx / m, center);
        active.rotate(Point3(active.right), 2. * dy / m, center);
      } else if (panning) {
        active.position += f * (-(2. * dx / m) * active.right + (2. * dy / m) * active.up);
      }
    }
    PostRedisplay();
  }

  static void ToggleCameraCallBack(VisualizationType* v, const char*) {
    if (v->cameraType == 1)
      v->cameraType = 0;
    else if (v->cameraType == 0)
      v->cameraType = 1;
  }
};

}  // namespace Korrin
