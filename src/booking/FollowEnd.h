#pragma once

#include <QObject>

class QAbstractScrollArea;
class QScrollBar;

// Keeps a scroll area's view on its last lines as lines are added and as the area changes size,
// unless the user has scrolled away from the end to read: then the view stays where the user put
// it, until the user scrolls back to the end.
//
//   new FollowEnd(m_ui->activityLog);   // owned by the area
//
// QPlainTextEdit follows by itself only while its last line is in sight before a new one comes;
// once the area has shrunk (a row shown above it), the last line is out of sight without the
// user having scrolled, and the view stops following. Here what counts is where the user left the
// scroll bar (with it, the wheel or the keys), not what the layout did to it.
class FollowEnd : public QObject {
    Q_OBJECT
public:
    explicit FollowEnd(QAbstractScrollArea* area);

    // Whether the view is kept at the end: true from the start and while the user leaves it there.
    bool isFollowing() const { return m_following; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QScrollBar* m_bar;
    bool m_following = true;
};
