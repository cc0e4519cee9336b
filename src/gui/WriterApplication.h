#pragma once
// The writer's application object. An exception that escapes a window's
// handler is caught here, as it would be at the program entry: it is shown in
// an error box captioned with the application title, or swallowed silently
// when the command line asked for no error boxes. The event loop goes on.

#include <QApplication>

#include <string>

class WriterApplication : public QApplication {
    Q_OBJECT
public:
    WriterApplication(int& argc, char** argv);

    // Whether escaping exceptions are shown; off with " /NOERRORS".
    bool ShowsErrors() const { return m_showErrors; }
    void SetShowsErrors(bool show) { m_showErrors = show; }

    // Shows (or swallows) an exception that reached the program entry.
    void ReportException(const std::string& what) const;

    bool notify(QObject* receiver, QEvent* event) override;

private:
    bool m_showErrors;
};

// True when the raw command line (the arguments after the program, each after
// a blank) contains " /NOERRORS", letter case as written.
bool SuppressesErrors(int argc, char** argv);
