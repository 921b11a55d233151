// A small viewer on the framework, for the window tests of the framework itself.
//
// --mode 2 (default): a plain Viewable drawing, in window pixels, a red rectangle over the middle half of
// the window ([W/4, 3W/4) x [H/4, 3H/4)) and a blue one over [10, 40) x [H/2 - 15, H/2 + 15).
// --mode 1: a Viewable that overrides nothing and sets nothing (the framework's defaults alone).
// --mode 3: a Viewable3D showing a lit cube spanning the box from --min to --max (default -1..1).
// Keys beyond the framework's: 'p' prompts "Echo" and prints "Echo: <text>"; in mode 3 '1' and '2' write and
// read the active camera (prompt "Camera"). ESC prints "Quit" (its quit function) before ending.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "Korrin/CmdLineParser.h"
#include "Korrin/Exceptions.h"
#include "Korrin/OutputFile.h"
#include "Korrin/Visualization.h"
#include "Korrin/Visualization3D.h"

namespace {

Korrin::CmdLineParameter<int> Mode("mode", 2), Width("width", 512), Height("height", 512);
Korrin::CmdLineParameter<std::string> Title("title", "Korrin test viewer");
Korrin::CmdLineParameterArray<double, 3> Min("min"), Max("max");
Korrin::CmdLineReadable* params[] = {&Mode, &Width, &Height, &Title, &Min, &Max, nullptr};

char infoLine[512] = "Test viewer: 100% drawn";

template <class V>
void Echo(V*, const char* text) {
  std::cout << "Echo: " << (text ? text : "(null)") << std::endl;
}

struct BareViewer : public Korrin::Viewable<BareViewer> {};

struct FlatViewer : public Korrin::Viewable<FlatViewer> {
  FlatViewer() {
    screenWidth = Width.value;
    screenHeight = Height.value;
    callBacks.push_back(KeyboardCallBack(this, 'p', "echo text", "Echo", Echo<FlatViewer>));
    info.push_back(infoLine);
    quitFunction = [] { std::cout << "Quit" << std::endl; };
  }
  void idle() override { ::usleep(1000); }
  void display() override {
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(0, screenWidth, 0, screenHeight, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);
    const int W = screenWidth, H = screenHeight;
    // Window rows count from the top in the tests; GL's from the bottom.
    glColor3f(1.f, 0.f, 0.f);
    glRecti(W / 4, H - 3 * H / 4, 3 * W / 4, H - H / 4);
    glColor3f(0.f, 0.f, 1.f);
    glRecti(10, H - (H / 2 + 15), 40, H - (H / 2 - 15));
  }
};

struct SolidViewer : public Korrin::Viewable3D<SolidViewer> {
  Point3 low, high;
  SolidViewer(const Point3& min, const Point3& max) : low(min), high(max) {
    callBacks.push_back(KeyboardCallBack(this, 'p', "echo text", "Echo", Echo<SolidViewer>));
    callBacks.push_back(KeyboardCallBack(this, '1', "write camera", "Camera", WriteCamera));
    callBacks.push_back(KeyboardCallBack(this, '2', "read camera", "Camera", ReadCamera));
    info.push_back(infoLine);
    quitFunction = [] { std::cout << "Quit" << std::endl; };
    init(min, max, static_cast<unsigned>(Width.value), static_cast<unsigned>(Height.value));
  }
  void idle() override { ::usleep(1000); }
  void draw() override {
    glColor3f(1.f, 0.f, 0.f);
    glBegin(GL_QUADS);
    for (int axis = 0; axis < 3; ++axis)
      for (int side = 0; side < 2; ++side) {
        const int u = (axis + 1) % 3, w = (axis + 2) % 3;
        double normal[3] = {0, 0, 0};
        normal[axis] = side ? 1 : -1;
        glNormal3dv(normal);
        const double corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        for (const auto& c : corners) {
          double p[3];
          p[axis] = side ? high[axis] : low[axis];
          p[u] = c[0] ? high[u] : low[u];
          p[w] = c[1] ? high[w] : low[w];
          glVertex3dv(p);
        }
      }
    glEnd();
  }
  static void WriteCamera(SolidViewer* v, const char* fileName) {
    Korrin::OutputFile out(fileName);
    if (!out.isOpen()) {
      KORRIN_WARN("Failed to open file for writing: ", fileName);
      return;
    }
    if (!v->camera().write(out.file()) || !out.commit()) KORRIN_WARN(out.error());
  }
  static void ReadCamera(SolidViewer* v, const char* fileName) {
    std::FILE* file = std::fopen(fileName, "r");
    if (!file) {
      KORRIN_WARN("Failed to open file for reading: ", fileName);
      return;
    }
    if (!v->camera().read(file)) KORRIN_WARN("Bad camera file, camera unchanged: ", fileName);
    std::fclose(file);
    Korrin::PostRedisplay();
  }
};

}  // namespace

int main(int argc, char* argv[]) {
  Korrin::CmdLineParse(argc - 1, argv + 1, params);
  try {
    std::cout << "Window: " << Width.value << " x " << Height.value << std::endl;
    if (Mode.value == 3) {
      Korrin::Point<double, 3> min(-1., -1., -1.), max(1., 1., 1.);
      if (Min.set) min = Korrin::Point<double, 3>(Min.values[0], Min.values[1], Min.values[2]);
      if (Max.set) max = Korrin::Point<double, 3>(Max.values[0], Max.values[1], Max.values[2]);
      static SolidViewer viewer(min, max);
      SolidViewer::Viewer::Run(&viewer, argc, argv, Title.value.c_str());
    } else if (Mode.value == 1) {
      static BareViewer viewer;
      BareViewer::Viewer::Run(&viewer, argc, argv, Title.value.c_str());
    } else {
      static FlatViewer viewer;
      FlatViewer::Viewer::Run(&viewer, argc, argv, Title.value.c_str());
    }
  } catch (const Korrin::Exception& e) {
    std::cerr << e.what() << std::endl;
    return 1;
  }
  return 0;
}
