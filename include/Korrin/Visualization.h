#pragma once
// The GLUT window framework of the viewers: `Korrin::Viewable`, the base of every visualization class.
//
// An application derives from `Viewable<itself>` (or from `Viewable3D<itself>`, Visualization3D.h),
// appends its key bindings and info lines in its constructor and hands itself to `Viewer::Run`:
//
//   struct MyVisualization : public Korrin::Viewable<MyVisualization> {
//     char line[512] = "Steps: 0";
//     MyVisualization() {
//       callBacks.push_back(KeyboardCallBack(this, 's', "set steps", "Steps", SetSteps));
//       info.push_back(line);
//     }
//     void display() override { /* draw the scene */ }
//     static void SetSteps(MyVisualization* v, const char* text) { /* text: what was typed */ }
//   };
//   ...
//   MyVisualization visualization;
//   MyVisualization::Viewer::Run(&visualization, argc, argv, "My viewer");   // does not return
//
// Every frame shows, after the application's scene, the window size and frame rate (top right), the help
// box of the bindings that have a description (bottom right), the application's info lines (bottom left)
// and an open prompt (top left). Built-in keys: ESC runs `quitFunction` and ends the process (status 0),
// Ctrl-C ends it at once (or closes an open prompt), 'F', 'H' and 'I' toggle the frame-rate line, the help
// and the info box, and 'i' asks for a file name and saves the window as an image (PNG, JPEG or BMP by
// extension; Image.h) a frame later.
//
// Everything up to `Viewer::Run` works without a display: building a visualization, its key handling and
// prompts (`handleKey`), `PostRedisplay`. So visualization classes can be tested without X.
//
// GL context: freeglut's default (legacy) context, which is a compatibility profile (GL 4.5 compatibility
// on Mesa's llvmpipe). The framework draws with the fixed-function pipeline; never ask for a core profile.

// GLEW must come before the other GL headers.
// clang-format off
#include <GL/glew.h>
#include <GL/glu.h>
#include <GL/freeglut.h>
// clang-format on

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Korrin/Exceptions.h"
#include "Korrin/Image.h"
#include "Korrin/Timer.h"

namespace Korrin {

namespace _viewer {
// Set by `Viewer::Run` once the window exists: before that no GLUT function may be called.
inline bool windowOpen = false;
// The modifiers that `KeyModifiers` reports while no window exists (for driving a visualization in tests).
inline int modifiersWithoutWindow = 0;
}  // namespace _viewer

/// glutPostRedisplay() once the window exists; before that it does nothing, so that visualization code can
/// run (and be tested) without a display.
inline void PostRedisplay() {
  if (_viewer::windowOpen) glutPostRedisplay();
}

/// The GLUT modifier bits (GLUT_ACTIVE_SHIFT, _CTRL, _ALT) of the current input event: glutGetModifiers()
/// once the window exists, otherwise the bits set in `_viewer::modifiersWithoutWindow`.
inline int KeyModifiers() { return _viewer::windowOpen ? glutGetModifiers() : _viewer::modifiersWithoutWindow; }

/// One colour channel of a read-back pixel as a byte: (int)(value * 256) in single precision, clamped to 0 at
/// the bottom and 255 at the top (0 -> 0, 0.25 -> 64, 0.5 -> 128, 255/256 and 1 -> 255; NaN -> 0).
inline unsigned char ColorByte(float value) {
  const float scaled = value * 256.f;
  if (!(scaled > 0.f)) return 0;
  if (scaled >= 255.f) return 255;
  return static_cast<unsigned char>(static_cast<int>(scaled));
}

/// Base of every visualization (see the top of this header). `VisualizationType` is the application's own
/// class, which derives from `Viewable<VisualizationType>`. No virtual destructor: a visualization is
/// destroyed through its own type. Threads: GLUT's thread only.
template <typename VisualizationType>
struct Viewable {
  /// A key action: receives the visualization and the typed text (null for a binding without prompt).
  using CallBackFunction = void (*)(VisualizationType*, const char*);

  /// One key binding. Texts are copied, at most 1023 characters each. An empty `prompt` makes the binding
  /// act at once; otherwise the key opens a prompt labelled "<prompt>: " and Enter runs the callback with
  /// the typed text. An empty `description` keeps the binding out of the help box.
  struct KeyboardCallBack {
    char key;
    char prompt[1024];
    char description[1024];
    CallBackFunction callBackFunction;
    VisualizationType* visualization;  // who registered it (null for the framework's own rows)
    bool alt;                          // matches only with Alt held (and then only)
    bool ctrl;                         // matches only with Ctrl held (and then only)

    /// A binding that acts at once.
    KeyboardCallBack(VisualizationType* visualization_, char key_, const char* description_,
                     CallBackFunction callBackFunction_, bool ctrl_ = false, bool alt_ = false)
        : KeyboardCallBack(visualization_, key_, description_, "", callBackFunction_, ctrl_, alt_) {}
    /// A binding that first asks for a text behind the label `prompt_`.
    KeyboardCallBack(VisualizationType* visualization_, char key_, const char* description_, const char* prompt_,
                     CallBackFunction callBackFunction_, bool ctrl_ = false, bool alt_ = false)
        : key(key_), callBackFunction(callBackFunction_), visualization(visualization_), alt(alt_), ctrl(ctrl_) {
      std::snprintf(prompt, sizeof(prompt), "%s", prompt_ ? prompt_ : "");
      std::snprintf(description, sizeof(description), "%s", description_ ? description_ : "");
    }
  };

  /// A GLUT bitmap font with its name and line height in pixels.
  struct Font {
    std::string fontName;
    void* font;
    int fontHeight;
  };
  /// The bitmap fonts the framework knows.
  static const std::vector<Font>& Fonts() {
    static const std::vector<Font> fonts = {
        {"Bitmap 8x13", GLUT_BITMAP_8_BY_13, 13},          {"Bitmap 9x15", GLUT_BITMAP_9_BY_15, 15},
        {"Helvetica 10", GLUT_BITMAP_HELVETICA_10, 10},    {"Helvetica 12", GLUT_BITMAP_HELVETICA_12, 12},
        {"Helvetica 18", GLUT_BITMAP_HELVETICA_18, 18},    {"Times-Roman 10", GLUT_BITMAP_TIMES_ROMAN_10, 10},
        {"Times-Roman 24", GLUT_BITMAP_TIMES_ROMAN_24, 24}};
    return fonts;
  }

  /// The GLUT side: the one current visualization of this instantiation and the callbacks that forward
  /// GLUT's events to it.
  struct Viewer {
    static inline VisualizationType* visualization = nullptr;

    /// Opens the window (double buffer, depth buffer, the visualization's `screenWidth` x `screenHeight`)
    /// with the title, initialises GLEW (failure: fatal report "glewInit failed"), registers the ten
    /// callbacks and enters GLUT's main loop, which does not return: the process ends through exit(0) on
    /// ESC or Ctrl-C, or when the window is closed.
    static void Run(VisualizationType* v, int& argc, char** argv, const char* title) {
      visualization = v;
      glutInitDisplayMode(GLUT_DOUBLE | GLUT_DEPTH | GLUT_RGBA);
      glutInitWindowSize(v->screenWidth, v->screenHeight);
      glutInit(&argc, argv);
      glutCreateWindow(title);
      _viewer::windowOpen = true;
      if (glewInit() != GLEW_OK) KORRIN_ERROR_OUT("glewInit failed");
      glutIdleFunc(Idle);
      glutDisplayFunc(Display);
      glutReshapeFunc(Reshape);
      glutMouseFunc(MouseFunc);
      glutMotionFunc(MotionFunc);
      glutPassiveMotionFunc(PassiveMotionFunc);
      glutKeyboardFunc(KeyboardFunc);
      glutKeyboardUpFunc(KeyboardUpFunc);
      glutSpecialFunc(SpecialFunc);
      glutSpecialUpFunc(SpecialUpFunc);
      glutMainLoop();
    }

    static void Idle() { visualization->handleIdle(); }
    static void Display() { visualization->drawFrame(); }
    static void Reshape(int width, int height) { visualization->reshape(width, height); }
    static void MouseFunc(int button, int state, int x, int y) { visualization->mouseFunc(button, state, x, y); }
    static void MotionFunc(int x, int y) { visualization->motionFunc(x, y); }
    static void PassiveMotionFunc(int x, int y) { visualization->passiveMotionFunc(x, y); }
    static void KeyboardFunc(unsigned char key, int x, int y) {
      visualization->handleKey(key, x, y, glutGetModifiers());
    }
    static void KeyboardUpFunc(unsigned char key, int x, int y) { visualization->keyboardUpFunc(key, x, y); }
    static void SpecialFunc(int key, int x, int y) { visualization->specialFunc(key, x, y); }
    static void SpecialUpFunc(int key, int x, int y) { visualization->specialUpFunc(key, x, y); }
  };

  double fpsInterval = 0.5;                    // seconds between two updates of `fps`
  double fpsStartTime;                         // start of the current measuring interval
  int frameCount = 0;                          // frames drawn since `fpsStartTime`
  double fps = 0;                              // last measured frames per second
  int screenWidth = 512;                       // window width in pixels
  int screenHeight = 512;                      // window height in pixels
  void* font;                                  // font of the frame-rate, help and info text
  void* promptFont;                            // font of the prompt line
  int fontHeight = 12;                         // line height of `font`
  int promptFontHeight = 24;                   // line height of `promptFont`
  bool showHelp = true;                        // draw the help box ('H')
  bool showInfo = true;                        // draw the info box ('I')
  bool showFPS = true;                         // draw the frame-rate line ('F')
  CallBackFunction promptCallBack = nullptr;   // callback of the open prompt; null: no prompt open
  char promptString[1024] = {};                // the prompt line: label ("<prompt>: "), then the typed text
  int promptLength = 0;                        // length of the label part of `promptString`
  char* snapshotName = nullptr;                // file name of a pending screenshot (owned)
  bool flushImage = false;                     // the pending screenshot waits for one more idle call
  std::function<void()> quitFunction = [] {};  // run by ESC before the process ends
  std::vector<KeyboardCallBack> callBacks;     // key table, searched in order
  std::vector<char*> info;                     // info lines (bottom left); the strings belong to the application

  Viewable() : fpsStartTime(Time()), font(GLUT_BITMAP_HELVETICA_12), promptFont(GLUT_BITMAP_TIMES_ROMAN_24) {
    // The visualization is not yet constructed here, so these rows cannot record it (a downcast of `this`
    // now is undefined): they record null. Every callback gets the visualization that handles the key.
    callBacks.push_back(KeyboardCallBack(nullptr, 27, "", EscapeCallBack));
    callBacks.push_back(KeyboardCallBack(nullptr, 3, "", ExitCallBack));
    callBacks.push_back(KeyboardCallBack(nullptr, 'F', "toggle fps", ToggleFPSCallBack));
    callBacks.push_back(KeyboardCallBack(nullptr, 'H', "toggle help", ToggleHelpCallBack));
    callBacks.push_back(KeyboardCallBack(nullptr, 'I', "toggle info", ToggleInfoCallBack));
    callBacks.push_back(KeyboardCallBack(nullptr, 'i', "save frame buffer", "Ouput image", SaveFrameBufferCallBack));
  }
  ~Viewable() { std::free(snapshotName); }
  Viewable(const Viewable&) = delete;
  Viewable& operator=(const Viewable&) = delete;

  // The ten operations GLUT's events end in. All but `reshape` do nothing by default.
  virtual void display() {}
  virtual void idle() {}
  virtual void keyboardFunc(unsigned char key, int x, int y) { (void)key, (void)x, (void)y; }
  virtual void keyboardUpFunc(unsigned char key, int x, int y) { (void)key, (void)x, (void)y; }
  virtual void specialFunc(int key, int x, int y) { (void)key, (void)x, (void)y; }
  virtual void specialUpFunc(int key, int x, int y) { (void)key, (void)x, (void)y; }
  virtual void mouseFunc(int button, int state, int x, int y) { (void)button, (void)state, (void)x, (void)y; }
  virtual void motionFunc(int x, int y) { (void)x, (void)y; }
  virtual void passiveMotionFunc(int x, int y) { (void)x, (void)y; }
  /// Stores the new size and sets the viewport to the whole window. An override must keep both stores:
  /// the overlays, projections and navigation steps read `screenWidth` and `screenHeight`.
  virtual void reshape(int width, int height) {
    screenWidth = width;
    screenHeight = height;
    glViewport(0, 0, width, height);
  }

  /// The key handler behind GLUT's keyboard callback, `modifiers` being glutGetModifiers()'s bits.
  /// With a prompt open: Backspace (8) removes the last typed character (never the label), Enter (13) calls
  /// the prompt's callback with the typed text (possibly "") and closes the prompt, Ctrl-C (3) closes it
  /// without a call, a printable character (32..126) is appended while there is room, anything else (ESC
  /// too) is ignored, and `keyboardFunc` is not called. Without a prompt: Ctrl-C ends the process
  /// (exit(0), `quitFunction` not run); otherwise the first binding with this key and exactly these Alt
  /// and Ctrl states acts (or opens its prompt), and `keyboardFunc` is called in any case. Always ends by
  /// requesting a redisplay.
  void handleKey(unsigned char key, int x, int y, int modifiers);

  /// One idle step: a pending screenshot first waits one call (`flushImage`, with a redisplay and without
  /// the application's `idle`), then is saved; then the application's `idle` runs.
  void handleIdle();

  /// One frame: white background, the application's `display`, the frame-rate, help, info and prompt
  /// overlays, then the buffer swap. `forCapture`: no prompt and no swap (the screenshot reads the back
  /// buffer of this frame).
  void drawFrame(bool forCapture = false);

  /// Saves the window into the named image now: draws the frame once more into the back buffer without
  /// the prompt, reads it back and writes it with the writer of the name's extension. Every failure (an
  /// extension without writer, which the warning names with the ones that work; no pixels; an unwritable
  /// name; ".pbm"; a library error) is a warning, and the viewer carries on.
  void saveFrameBuffer(const char* fileName);

  /// The help-box label of binding i: "'k'", "+[CTRL]" if ctrl, "+[ALT]" if alt, ": ", the description.
  std::string keyCallBackLabel(std::size_t i) const;

  /// printf-formats (at most 1023 characters) and draws in black with the font, the baseline starting at
  /// window pixel (x, y) counted from the bottom left.
  static void WriteString(int x, int y, void* font, const char* format, ...);
  /// The same with `font`.
  void writeLeftString(int x, int y, const char* format, ...) const;
  /// The same, placed so that the text ends x pixels from the right edge.
  void writeRightString(int x, int y, const char* format, ...) const;
  /// Width in pixels of the formatted text in `font`.
  int stringWidth(const char* format, ...) const;
  /// Width in pixels of the formatted text in the given font.
  static int StringWidth(void* font, const char* format, ...);

  // The built-in bindings' actions.
  static void EscapeCallBack(VisualizationType* v, const char*) {
    v->quitFunction();
    std::exit(0);
  }
  static void ExitCallBack(VisualizationType*, const char*) { std::exit(0); }
  static void ToggleFPSCallBack(VisualizationType* v, const char*) { v->showFPS = !v->showFPS; }
  static void ToggleHelpCallBack(VisualizationType* v, const char*) { v->showHelp = !v->showHelp; }
  static void ToggleInfoCallBack(VisualizationType* v, const char*) { v->showInfo = !v->showInfo; }
  /// Parks a copy of the name as the pending screenshot (replacing one still pending) for `handleIdle`.
  static void SaveFrameBufferCallBack(VisualizationType* v, const char* text) {
    if (!text) return;
    char* name = static_cast<char*>(std::malloc(std::strlen(text) + 1));
    if (!name) return;
    std::strcpy(name, text);
    std::free(v->snapshotName);
    v->snapshotName = name;
    v->flushImage = true;
  }

 protected:
  void _closePrompt() {
    promptString[0] = 0;
    promptLength = 0;
    promptCallBack = nullptr;
  }
  // Draws a box in window pixels: a half-transparent white quad, then a black outline of width 2; with
  // `depthOffForOutline` the depth test is turned off before the outline (and stays off).
  void _drawBox(int x0, int y0, int x1, int y1, bool depthOffForOutline) const;
  static void _drawText(int x, int y, void* font, const char* text);
  static int _textWidth(void* font, const char* text) {
    return glutBitmapLength(font, reinterpret_cast<const unsigned char*>(text));
  }
};

// ---------------------------------------------------------------------------------------------------------

template <typename V>
void Viewable<V>::handleKey(unsigned char key, int x, int y, int modifiers) {
  V* self = static_cast<V*>(this);
  if (promptCallBack) {
    const int length = static_cast<int>(std::strlen(promptString));
    if (key == 8) {
      if (length > promptLength) promptString[length - 1] = 0;
    } else if (key == 13) {
      // The text lives in promptString, valid during the call only; the callback copies what it keeps.
      const CallBackFunction callBack = promptCallBack;
      callBack(self, promptString + promptLength);
      _closePrompt();
    } else if (key == 3) {
      _closePrompt();
    } else if (key >= 32 && key <= 126) {
      if (length + 1 < static_cast<int>(sizeof(promptString))) {
        promptString[length] = static_cast<char>(key);
        promptString[length + 1] = 0;
      }
    }
  } else {
    if (key == 3) std::exit(0);
    const bool alt = (modifiers & GLUT_ACTIVE_ALT) != 0, ctrl = (modifiers & GLUT_ACTIVE_CTRL) != 0;
    for (const KeyboardCallBack& binding : callBacks) {
      if (binding.key != static_cast<char>(key) || binding.alt != alt || binding.ctrl != ctrl) continue;
      if (binding.prompt[0] == 0) {
        binding.callBackFunction(self, nullptr);
      } else {
        // A label of 1023 characters leaves no room for ": " and none for typing: it is cut.
        if (std::snprintf(promptString, sizeof(promptString), "%s: ", binding.prompt) < 0) promptString[0] = 0;
        promptLength = static_cast<int>(std::strlen(promptString));
        promptCallBack = binding.callBackFunction;
      }
      break;
    }
    self->keyboardFunc(key, x, y);
  }
  PostRedisplay();
}

template <typename V>
void Viewable<V>::handleIdle() {
  V* self = static_cast<V*>(this);
  if (snapshotName) {
    if (flushImage) {
      flushImage = false;
      PostRedisplay();
      return;
    }
    saveFrameBuffer(snapshotName);
    std::free(snapshotName);
    snapshotName = nullptr;
  }
  self->idle();
}

template <typename V>
void Viewable<V>::drawFrame(bool forCapture) {
  V* self = static_cast<V*>(this);
  const int W = screenWidth, H = screenHeight, g = fontHeight / 2;
  glClearColor(1.f, 1.f, 1.f, 1.f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  self->display();

  frameCount++;
  const double elapsed = Time() - fpsStartTime;
  if (elapsed > fpsInterval) {
    fps = frameCount / elapsed;
    frameCount = 0;
    fpsStartTime = Time();
  }
  if (showFPS) writeRightString(5, H - fontHeight - 5, "%d x %d @ %.2f", W, H, fps);

  GLboolean depthMask;
  glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
  glDepthMask(GL_FALSE);
  glDisable(GL_LIGHTING);

  if (showHelp) {
    std::vector<std::string> labels;
    for (std::size_t i = 0; i < callBacks.size(); ++i)
      if (callBacks[i].description[0]) labels.push_back(keyCallBackLabel(i));
    int w = 0;
    for (const std::string& label : labels) w = std::max(w, stringWidth("%s", label.c_str()));
    const int h = g + static_cast<int>(labels.size()) * (fontHeight + g);
    _drawBox(W - 5, 0, W - w - 15, h, true);
    for (std::size_t k = 0; k < labels.size(); ++k)
      writeLeftString(W - w - 10, g + static_cast<int>(k) * (fontHeight + g), "%s", labels[k].c_str());
  }
  if (showInfo && !info.empty()) {
    std::vector<const char*> lines;
    for (const char* line : info)
      if (line && line[0]) lines.push_back(line);
    int w = 0;
    for (const char* line : lines) w = std::max(w, _textWidth(font, line));
    const int h = g + static_cast<int>(lines.size()) * (fontHeight + g);
    _drawBox(5, 0, w + 15, h, true);
    for (std::size_t k = 0; k < lines.size(); ++k)
      writeLeftString(10, g + static_cast<int>(k) * (fontHeight + g), "%s", lines[k]);
  }
  if (promptString[0] && !forCapture) {
    void* const savedFont = font;
    const int savedHeight = fontHeight;
    font = promptFont;
    fontHeight = promptFontHeight;
    const int P = promptFontHeight;
    const int w = StringWidth(promptFont, "%s", promptString);
    _drawBox(0, H, w + 20, H - 2 * P, false);
    writeLeftString(10, H - P / 2 - P, "%s", promptString);
    font = savedFont;
    fontHeight = savedHeight;
  }
  if (depthMask) glDepthMask(GL_TRUE);
  if (!forCapture) glutSwapBuffers();
}

template <typename V>
void Viewable<V>::saveFrameBuffer(const char* fileName) {
  const int W = screenWidth, H = screenHeight;
  if (W <= 0 || H <= 0) {
    KORRIN_WARN("No pixels to save (window of ", W, " x ", H, "): ", fileName);
    return;
  }
  ImageWriter* writer = ImageWriter::Get(fileName, W, H);
  if (!writer) {
    KORRIN_WARN("No image format for the name: ", *fileName ? fileName : "\"\"",
                " (the extension must be .png, .jpg, .jpeg or .bmp)");
    return;
  }
  if (!writer->failed()) {
    try {
      const std::size_t count = static_cast<std::size_t>(W) * static_cast<std::size_t>(H) * 3;
      std::vector<float> pixels(count);
      std::vector<unsigned char> image(count);
      // The back buffer of a frame drawn now: reading the front buffer after a swap is undefined for a
      // covered window and gives black with Mesa's llvmpipe.
      drawFrame(true);
      glReadBuffer(GL_BACK);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, W, H, GL_RGB, GL_FLOAT, pixels.data());
      glutSwapBuffers();
      // Read-back rows run from the bottom of the window up; image rows from the top down.
      for (int i = 0; i < H; ++i) {
        const float* from = pixels.data() + static_cast<std::size_t>(H - 1 - i) * W * 3;
        unsigned char* to = image.data() + static_cast<std::size_t>(i) * W * 3;
        for (int j = 0; j < 3 * W; ++j) to[j] = ColorByte(from[j]);
      }
      std::vector<float>().swap(pixels);
      for (int i = 0; i < H && !writer->failed(); ++i)
        writer->writeRow(image.data() + static_cast<std::size_t>(i) * W * 3);
      writer->finish();
    } catch (const std::bad_alloc&) {
      KORRIN_WARN("Not enough memory to save a ", W, " x ", H, " image: ", fileName);
    }
  }
  delete writer;
}

template <typename V>
std::string Viewable<V>::keyCallBackLabel(std::size_t i) const {
  const KeyboardCallBack& binding = callBacks[i];
  std::string label = std::string("'") + binding.key + "'";
  if (binding.ctrl) label += "+[CTRL]";
  if (binding.alt) label += "+[ALT]";
  return label + ": " + binding.description;
}

template <typename V>
void Viewable<V>::_drawText(int x, int y, void* textFont, const char* text) {
  GLint viewport[4], matrixMode;
  glGetIntegerv(GL_VIEWPORT, viewport);
  glGetIntegerv(GL_MATRIX_MODE, &matrixMode);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, viewport[2], 0, viewport[3], 0, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  const GLboolean depth = glIsEnabled(GL_DEPTH_TEST), lighting = glIsEnabled(GL_LIGHTING);
  glDisable(GL_DEPTH_TEST);
  glDisable(GL_LIGHTING);
  glColor4f(0.f, 0.f, 0.f, 1.f);
  glRasterPos2i(x, y);
  for (const char* c = text; *c; ++c) glutBitmapCharacter(textFont, static_cast<unsigned char>(*c));
  if (depth) glEnable(GL_DEPTH_TEST);
  if (lighting) glEnable(GL_LIGHTING);
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
  glMatrixMode(static_cast<GLenum>(matrixMode));
}

template <typename V>
void Viewable<V>::_drawBox(int x0, int y0, int x1, int y1, bool depthOffForOutline) const {
  GLint viewport[4];
  glGetIntegerv(GL_VIEWPORT, viewport);
  glMatrixMode(GL_PROJECTION);
  glPushMatrix();
  glLoadIdentity();
  glOrtho(0, viewport[2], 0, viewport[3], 0, 1);
  glMatrixMode(GL_MODELVIEW);
  glPushMatrix();
  glLoadIdentity();
  GLint source, destination;
  glGetIntegerv(GL_BLEND_SRC_ALPHA, &source);
  glGetIntegerv(GL_BLEND_DST_ALPHA, &destination);
  glEnable(GL_BLEND);
  glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
  glColor4f(1.f, 1.f, 1.f, 0.5f);
  glBegin(GL_QUADS);
  glVertex2i(x0, y0), glVertex2i(x1, y0), glVertex2i(x1, y1), glVertex2i(x0, y1);
  glEnd();
  glBlendFunc(static_cast<GLenum>(source), static_cast<GLenum>(destination));
  glDisable(GL_BLEND);
  if (depthOffForOutline) glDisable(GL_DEPTH_TEST);
  glLineWidth(2.f);
  glColor4f(0.f, 0.f, 0.f, 1.f);
  glBegin(GL_LINE_LOOP);
  glVertex2i(x0, y0), glVertex2i(x1, y0), glVertex2i(x1, y1), glVertex2i(x0, y1);
  glEnd();
  glMatrixMode(GL_PROJECTION);
  glPopMatrix();
  glMatrixMode(GL_MODELVIEW);
  glPopMatrix();
}

namespace _viewer {
// Formats into the given buffer, bounded by its size (longer texts are cut).
inline void format(char (&buffer)[1024], const char* format, va_list arguments) {
  std::vsnprintf(buffer, sizeof(buffer), format ? format : "", arguments);
}
}  // namespace _viewer

template <typename V>
void Viewable<V>::WriteString(int x, int y, void* textFont, const char* format, ...) {
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  _viewer::format(buffer, format, arguments);
  va_end(arguments);
  _drawText(x, y, textFont, buffer);
}

template <typename V>
void Viewable<V>::writeLeftString(int x, int y, const char* format, ...) const {
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  _viewer::format(buffer, format, arguments);
  va_end(arguments);
  _drawText(x, y, font, buffer);
}

template <typename V>
void Viewable<V>::writeRightString(int x, int y, const char* format, ...) const {
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  _viewer::format(buffer, format, arguments);
  va_end(arguments);
  _drawText(screenWidth - _textWidth(font, buffer) - x, y, font, buffer);
}

template <typename V>
int Viewable<V>::stringWidth(const char* format, ...) const {
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  _viewer::format(buffer, format, arguments);
  va_end(arguments);
  return _textWidth(font, buffer);
}

template <typename V>
int Viewable<V>::StringWidth(void* textFont, const char* format, ...) {
  static char buffer[1024];
  va_list arguments;
  va_start(arguments, format);
  _viewer::format(buffer, format, arguments);
  va_end(arguments);
  return _textWidth(textFont, buffer);
}

}  // namespace Korrin
