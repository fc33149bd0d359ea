// A Qt generic plugin that drives the windows of an unmodified program the way an operator would,
// for the tests of the installed package. Qt loads it into the program when QT_PLUGIN_PATH names
// the folder above its "generic" folder and QT_QPA_GENERIC_PLUGINS=qvrwindowdriver.
//
// QVR_WINDOW_DRIVER_STEPS lists the steps, separated by ';', each "CLASS ACTION [ARGUMENT...]". A
// step waits until the active modal window inherits CLASS (a Qt class name with its namespace), or,
// while no modal window is up, a visible top-level window does, then acts on it:
//   report             appends the window's class, title, visible label texts and tree entries to
//                      the file QVR_WINDOW_DRIVER_REPORT ("window CLASS|TITLE", then "label TEXT"
//                      and "item TEXT" lines)
//   click ID           clicks the button whose controlId is ID
//   select ID DATA     selects the entry with item data DATA (0x for hexadecimal) of combo box ID
//   accept / reject    ends a dialog as its OK / Cancel would; a message box gets its default button
//   close              closes the window as its title bar's close button would
// After the last step the driver stays idle; a step never reached leaves the program waiting, which
// the calling test ends by its own time limit.
#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QFile>
#include <QGenericPlugin>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <QTreeWidgetItemIterator>

namespace {

constexpr char kControlId[] = "controlId";
constexpr int kPollMs = 20;

QWidget *control(QWidget *window, int id)
{
    for (QWidget *child : window->findChildren<QWidget *>()) {
        const QVariant value = child->property(kControlId);
        if (value.isValid() && value.toInt() == id)
            return child;
    }
    return nullptr;
}

class WindowDriver : public QObject {
public:
    WindowDriver()
    {
        steps_ = qEnvironmentVariable("QVR_WINDOW_DRIVER_STEPS").split(u';', Qt::SkipEmptyParts);
        report_ = qEnvironmentVariable("QVR_WINDOW_DRIVER_REPORT");
        connect(&timer_, &QTimer::timeout, this, &WindowDriver::poll);
        timer_.start(kPollMs);
    }

private:
    void poll()
    {
        if (steps_.isEmpty()) {
            timer_.stop();
            return;
        }
        const QStringList step = steps_.front().split(u' ', Qt::SkipEmptyParts);
        QWidget *window = find(step.value(0).toLatin1());
        if (!window)
            return;
        steps_.pop_front();
        if (!act(window, step))
            write(QStringLiteral("failed %1\n").arg(step.join(u' ')));
    }

    static QWidget *find(const QByteArray &className)
    {
        if (QWidget *modal = QApplication::activeModalWidget())
            return modal->isVisible() && modal->inherits(className.constData()) ? modal : nullptr;
        for (QWidget *window : QApplication::topLevelWidgets())
            if (window->isVisible() && window->inherits(className.constData()))
                return window;
        return nullptr;
    }

    bool act(QWidget *window, const QStringList &step)
    {
        const QString action = step.value(1);
        if (action == u"report")
            return report(window);
        if (action == u"close")
            return QMetaObject::invokeMethod(window, &QWidget::close, Qt::QueuedConnection);
        if (action == u"click") {
            auto *button = qobject_cast<QAbstractButton *>(control(window, step.value(2).toInt()));
            // Queued: the click may open a modal window, whose loop has to run these polls.
            return button && QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
        if (action == u"select") {
            auto *combo = qobject_cast<QComboBox *>(control(window, step.value(2).toInt()));
            const int index = combo ? combo->findData(step.value(3).toInt(nullptr, 0)) : -1;
            if (index < 0)
                return false;
            combo->setCurrentIndex(index);
            return true;
        }
        if (auto *box = qobject_cast<QMessageBox *>(window); box && (action == u"accept" || action == u"reject")) {
            QAbstractButton *button = box->defaultButton();
            if (!button && !box->buttons().isEmpty())
                button = box->buttons().front();
            return button && QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        }
        auto *dialog = qobject_cast<QDialog *>(window);
        if (dialog && action == u"accept")
            return QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
        if (dialog && action == u"reject")
            return QMetaObject::invokeMethod(dialog, &QDialog::reject, Qt::QueuedConnection);
        return false;
    }

    bool report(QWidget *window)
    {
        QString lines = QStringLiteral("window %1|%2\n").arg(window->metaObject()->className(), window->windowTitle());
        for (QLabel *label : window->findChildren<QLabel *>())
            if (label->isVisibleTo(window) && !label->text().isEmpty())
                lines += QStringLiteral("label %1\n").arg(label->text().replace(u'\n', u' '));
        for (QTreeWidget *tree : window->findChildren<QTreeWidget *>())
            for (QTreeWidgetItemIterator item(tree); *item; ++item)
                lines += QStringLiteral("item %1\n").arg((*item)->text(0));
        return write(lines);
    }

    bool write(const QString &text)
    {
        QFile file(report_);
        return file.open(QIODevice::WriteOnly | QIODevice::Append) && file.write(text.toUtf8()) >= 0;
    }

    QStringList steps_;
    QString report_;
    QTimer timer_;
};

class WindowDriverPlugin : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "window_driver.json")
public:
    QObject *create(const QString &, const QString &) override { return new WindowDriver; }
};

} // namespace

#include "window_driver.moc"
