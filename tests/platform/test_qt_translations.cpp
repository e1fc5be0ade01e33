// Qt's own texts follow the desktop's language: on a Chinese desktop the standard buttons of a
// message box read in Chinese; elsewhere they stay as they were.
#include "platform/QtTranslations.h"
#include "TestSupport.h"

#include <QApplication>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Runs the same test program twice to see a message box under a Chinese locale. The parent test
// starts its own executable again with a changed environment and a filter that selects the child
// test, and the child compares button texts before and after the translations are installed. The
// variable named here tells the child that it is the child; in an ordinary run it is unset and
// that test skips. A separate process also keeps the Chinese translations out of the application
// object the other tests use.
constexpr const char *kChildMark = "PQRSW_QT_TRANSLATIONS_CHILD";

// A new box on each call, so the text reflects the translations installed at that moment; the box
// is never shown.
QString yesText()
{
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text();
}

bool chineseCatalogueInstalled()
{
    return QFileInfo::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath)
                             + QStringLiteral("/qtbase_zh_CN.qm"));
}

} // namespace

// Runs only inside the process started by ChineseDesktopGetsChineseButtons, whose environment
// is a Chinese desktop's.
TEST(QtTranslations, ChineseDesktopChild)
{
    if (!qEnvironmentVariableIsSet(kChildMark))
        GTEST_SKIP() << "runs in the child process of ChineseDesktopGetsChineseButtons";
    EXPECT_EQ(QLocale::system().name(), QStringLiteral("zh_CN"));
    // The locale alone translates nothing, so the change seen further down must come from the
    // install call.
    EXPECT_EQ(yesText(), QStringLiteral("&Yes"));
    ASSERT_TRUE(platform::InstallQtTranslations(*QCoreApplication::instance()));
    const QString yes = yesText();
    // Looks for the word only, because a translated button may also carry a shortcut such as (&Y).
    EXPECT_TRUE(yes.contains(QStringLiteral("是"))) << yes.toStdString();
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
    EXPECT_TRUE(box.button(QMessageBox::Cancel)->text().contains(QStringLiteral("取消")))
        << box.button(QMessageBox::Cancel)->text().toStdString();
}

TEST(QtTranslations, ChineseDesktopGetsChineseButtons)
{
    if (!chineseCatalogueInstalled())
        GTEST_SKIP() << "Qt's Chinese catalogue (package qt6-translations-l10n) is not installed";
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // An inherited LANGUAGE could put another language ahead of the locale set below.
    for (const char *name : {"LANGUAGE", "LC_MESSAGES"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("zh_CN.UTF-8"));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QString::fromLatin1(kChildMark), QStringLiteral("1"));
    QProcess child;
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QtTranslations.ChineseDesktopChild")});
    ASSERT_TRUE(child.waitForFinished(testsupport::kPeerTimeoutMs));
    const QString out = QString::fromLocal8Bit(child.readAll());
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0) << out.toStdString();
    // Exit code 0 is not enough: a skipped test, or a filter that matches nothing, also ends with
    // 0 but reports 0 tests passed.
    EXPECT_TRUE(out.contains(QStringLiteral("[  PASSED  ] 1 test"))) << out.toStdString();
}

// A language without a catalogue changes nothing; an English desktop keeps English buttons.
TEST(QtTranslations, OtherLanguagesKeepEnglishButtons)
{
    EXPECT_FALSE(platform::InstallQtTranslations(*QCoreApplication::instance(),
                                                 QLocale(QLocale::Esperanto)));
    platform::InstallQtTranslations(*QCoreApplication::instance(),
                                    QLocale(QLocale::English, QLocale::UnitedStates));
    EXPECT_EQ(yesText(), QStringLiteral("&Yes"));
}
