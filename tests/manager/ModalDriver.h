#pragma once

// Drives modal dialogs from a test: runs a step once a dialog's own event
// loop is running, and answers the message boxes that open meanwhile.

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

namespace ManagerTesting {

// Runs `step` inside the next modal loop (QDialog::exec shows the dialog,
// then enters its loop, where the step runs), after the events already
// queued for the freshly shown dialog.
inline void WhenShown(std::function<void()> step)
{
    QTimer::singleShot(0, qApp, [step = std::move(step)] {
        QCoreApplication::processEvents();
        step();
    });
}

// Acts on the first visible top-level widget of type T once it shows, from
// inside its modal loop. Looked for again until then, however long the
// window takes to open it, for as long as `scope` lives: a dialog that is
// slow to come is still answered, and a look-out left over never answers
// the dialog of a later step.
template <typename T>
void WhenVisible(QObject* scope, std::function<void(T*)> act)
{
    QTimer::singleShot(10, scope, [scope, act] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* found = qobject_cast<T*>(widget); found != nullptr && found->isVisible()) {
                act(found);
                return;
            }
        }
        WhenVisible<T>(scope, act);
    });
}

// Answers every message box that appears while it lives, with `answer`
// (the box's first button when it has no such button), and keeps what each
// box showed. A box is kept when it is shown, so one that the window closes
// again before it is answered (a card removed meanwhile) is kept too.
class MessageBoxCatcher : private QObject {
public:
    struct Box {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QStringList buttons;
    };

    explicit MessageBoxCatcher(QMessageBox::StandardButton answer = QMessageBox::Ok) : answer(answer)
    {
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [this] { Poll(); });
        timer.start();
        qApp->installEventFilter(this);
    }
    ~MessageBoxCatcher() override { qApp->removeEventFilter(this); }

    std::vector<Box> boxes;

    // The texts of the boxes kept so far, in order.
    QStringList Texts() const
    {
        QStringList texts;
        for (const Box& box : boxes)
            texts << box.text;
        return texts;
    }

    // From now on boxes are answered with `button`.
    void AnswerWith(QMessageBox::StandardButton button) { answer = button; }

    // The next box to show runs `step` from inside its own modal loop before
    // it is answered: what happens while a question is up.
    void BeforeAnswering(std::function<void()> step) { beforeAnswer = std::move(step); }

private:
    bool eventFilter(QObject* object, QEvent* event) override
    {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(object))
                Keep(box);
        return false;
    }

    void Keep(QMessageBox* box)
    {
        if (kept.contains(box))
            return;
        kept.append(box);
        Box seen{box->icon(), box->windowTitle(), box->text(), {}};
        for (QAbstractButton* button : box->buttons())
            seen.buttons << button->text();
        boxes.push_back(seen);
    }

    void Poll()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box == nullptr || !box->isVisible() || answered.contains(box))
                continue;
            answered.append(box);
            Keep(box);
            if (beforeAnswer) {
                // The step's own event loops may delete widgets of this
                // round's list: the box is answered, the rest next round.
                const QPointer<QMessageBox> guard(box);
                const std::function<void()> step = std::move(beforeAnswer);
                beforeAnswer = nullptr;
                step();
                if (guard)
                    Answer(guard);
                return;
            }
            Answer(box);
        }
    }

    void Answer(QMessageBox* box)
    {
        QAbstractButton* button = box->button(answer);
        if (button == nullptr && !box->buttons().isEmpty())
            button = box->buttons().first();
        if (button != nullptr)
            button->click();
    }

    QMessageBox::StandardButton answer;
    std::function<void()> beforeAnswer;
    QTimer timer;
    QList<QPointer<QMessageBox>> kept;
    QList<QPointer<QMessageBox>> answered;
};

} // namespace ManagerTesting
