#pragma once
// Loopback peers for the network tests: a python script started with /usr/bin/python3 on an
// ephemeral 127.0.0.1 port (its first output line), ended when the test ends and by itself
// after its lifetime (a guard against a peer left behind, longer than any test takes on a busy
// machine). A missing python or module gives a reason to skip with.
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QString>
#include <QStringList>

class PeerProcess {
public:
    ~PeerProcess() { stop(); }

    // script is a file of tests/programmer. False with *why when the peer cannot run.
    bool start(const QString &script, const QStringList &args, QString *why, int lifetimeSeconds = 900)
    {
        const QString python = QStringLiteral("/usr/bin/python3");
        if (!QFileInfo::exists(python)) {
            *why = QStringLiteral("/usr/bin/python3 is not installed");
            return false;
        }
        const QString path = QStringLiteral(PQRSW_SOURCE_DIR "/tests/programmer/") + script;
        m_process.setProgram(python);
        m_process.setArguments(QStringList{path} + args
                               + QStringList{QStringLiteral("--lifetime"), QString::number(lifetimeSeconds)});
        // The peer's log goes to the test's own error output: a pipe nobody reads would fill
        // up and stall the peer.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start();
        // A python that starts and loads its modules in a second or two when the machine is
        // idle may take ten times that on a busy one.
        if (!m_process.waitForStarted(60000)) {
            *why = QStringLiteral("cannot start ") + script;
            return false;
        }
        QByteArray line;
        while (!line.contains('\n')) {
            if (!m_process.waitForReadyRead(60000))
                break;
            line += m_process.readAllStandardOutput();
        }
        bool ok = false;
        port = line.trimmed().toInt(&ok);
        if (!ok || port <= 0) {
            m_process.waitForFinished(2000);
            *why = QString::fromUtf8(line.trimmed());
            if (why->trimmed().isEmpty())
                *why = script + QStringLiteral(" gave no port");
            stop();
            return false;
        }
        return true;
    }

    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(3000)) {
                m_process.kill();
                m_process.waitForFinished(3000);
            }
        }
    }

    int port = 0;

private:
    QProcess m_process;
};
