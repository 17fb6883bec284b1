// A Qt 5 window with two line edits for the real-application checks; the same log and commands
// as the GTK 3 program ("field N: TEXT", "preedit N: TEXT", "focus N", "geometry N X Y W H", "ready", "reset done";
// focus N, reset, quit). "reset" asks the input method to reset, as Qt does when an application
// replaces the text.
// Usage: sorim_qt5_fields LOG
#include <QApplication>
#include <QGuiApplication>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

FILE* logFile = nullptr;

void note(const std::string& line) {
  std::fprintf(logFile, "%s\n", line.c_str());
  std::fflush(logFile);
}

class Field : public QLineEdit {
 public:
  explicit Field(int index) : index_(index) {
    connect(this, &QLineEdit::textChanged, [this](const QString& text) {
      note("field " + std::to_string(index_) + ": " + text.toStdString());
    });
  }

 protected:
  void inputMethodEvent(QInputMethodEvent* event) override {
    note("preedit " + std::to_string(index_) + ": " + event->preeditString().toStdString());
    QLineEdit::inputMethodEvent(event);
  }
  void focusInEvent(QFocusEvent* event) override {
    QLineEdit::focusInEvent(event);
    static bool ready = false;
    note("focus " + std::to_string(index_));
    if (!ready) {
      ready = true;
      for (QWidget* field : parentWidget()->findChildren<Field*>()) {
        const QRect r(field->mapTo(window(), QPoint(0, 0)), field->size());
        note("geometry " + std::to_string(static_cast<Field*>(field)->index_) + " " +
             std::to_string(r.x()) + " " + std::to_string(r.y()) + " " +
             std::to_string(r.width()) + " " + std::to_string(r.height()));
      }
      note("ready");
    }
  }

 public:
  int index_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc < 2 || (logFile = std::fopen(argv[1], "a")) == nullptr) {
    std::fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  QWidget window;
  window.setWindowTitle("sorim qt5 fields");
  window.resize(400, 120);
  auto* layout = new QVBoxLayout(&window);
  Field* fields[2] = {new Field(1), new Field(2)};
  for (Field* field : fields) layout->addWidget(field);

  QSocketNotifier input(0, QSocketNotifier::Read);
  QObject::connect(&input, &QSocketNotifier::activated, [&] {
    std::string line;
    char c = 0;
    while (::read(0, &c, 1) == 1 && c != '\n') line += c;
    if (line.empty() || line == "quit") {
      app.quit();
    } else if (line == "focus 1" || line == "focus 2") {
      fields[line[6] - '1']->setFocus(Qt::MouseFocusReason);
    } else if (line == "reset") {
      QGuiApplication::inputMethod()->reset();
      note("reset done");
    }
  });
  window.show();
  window.activateWindow();
  fields[0]->setFocus();
  return app.exec();
}
