// A challenge that lands in the sender's spam folder is never answered. Every challenge built from the
// delivered templates goes through the real SMTP server and is scored by SpamAssassin as the receiving side
// would see it: local rules only (no network test, no Bayes), with a home and preferences of its own under a
// temporary folder, so nothing outside the test is read or written.
#include "engine/ChallengeMail.h"

#include "common/DataFolder.h"
#include "engine/ControlCodes.h"
#include "engine/MailItem.h"
#include "storage/ConfigSettings.h"
#include "storage/MailAccounts.h"

#include "QtPrinters.h"
#include "TestServers.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using siftgate::test::SmtpServer;

namespace {

constexpr double kMostPoints = 0.5;

struct TRuleHit
{
    QString name;
    double points = 0;
};

struct TSpamScore
{
    QList<TRuleHit> hits;
    QString report; // the filter's own explanation, for a failure message

    double Points() const
    {
        double sum = 0;
        for (const TRuleHit& hit : hits)
            sum += hit.points;
        return sum;
    }
    QString HitList() const
    {
        QStringList lines;
        for (const TRuleHit& hit : hits)
            lines.append(QStringLiteral("  %1 %2").arg(hit.points, 6, 'f', 3).arg(hit.name));
        return lines.join(u'\n');
    }
};

// The value of the header the filter adds, unfolded.
QString AddedHeader(const QString& output, const QString& name)
{
    const QStringList lines = output.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (!lines[i].startsWith(name + u':'))
            continue;
        QString value = lines[i].mid(name.size() + 1);
        while (i + 1 < lines.size() && (lines[i + 1].startsWith(u' ') || lines[i + 1].startsWith(u'\t')))
            value += lines[++i].trimmed();
        return value.trimmed();
    }
    return QString();
}

class SpamFilter
{
public:
    explicit SpamFilter(const QString& home) : m_home(home) {}

    // Empty hits and a report naming the problem when the filter could not run.
    TSpamScore Score(const QByteArray& mail) const
    {
        QProcess filter;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("HOME"), m_home);
        filter.setProcessEnvironment(environment);
        filter.setWorkingDirectory(m_home);
        // -L: local rules only; preferences from a file in the private home that does not exist and is
        // not created (-x); Bayes off, and a header that lists every rule that hit with its points.
        filter.start(QStringLiteral("spamassassin"),
                     {QStringLiteral("-L"), QStringLiteral("-t"), QStringLiteral("-x"), QStringLiteral("-p"),
                      m_home + QStringLiteral("/user_prefs"), QStringLiteral("--cf=use_bayes 0"),
                      QStringLiteral("--cf=bayes_auto_learn 0"),
                      QStringLiteral("--cf=add_header all Judge _TESTSSCORES(,)_")});
        TSpamScore score;
        if (!filter.waitForStarted(10000)) {
            score.report = QStringLiteral("spamassassin does not start: ") + filter.errorString();
            return score;
        }
        filter.write(QByteArray(mail).replace("\r\n", "\n"));
        filter.closeWriteChannel();
        if (!filter.waitForFinished(120000)) {
            filter.kill();
            filter.waitForFinished();
            score.report = QStringLiteral("spamassassin did not finish");
            return score;
        }
        const QString output = QString::fromUtf8(filter.readAllStandardOutput());
        score.report = output.mid(output.indexOf(QStringLiteral("Content analysis details"))) +
                       QString::fromUtf8(filter.readAllStandardError());
        const QString tests = AddedHeader(output, QStringLiteral("X-Spam-Judge"));
        for (const QString& test : tests.split(u',', Qt::SkipEmptyParts)) {
            const QString name = test.section(u'=', 0, 0).trimmed();
            if (name != QLatin1String("none"))
                score.hits.append({name, test.section(u'=', 1).toDouble()});
        }
        if (!output.contains(QStringLiteral("X-Spam-Judge:")))
            score.report.prepend(QStringLiteral("no score in the filter's answer\n"));
        return score;
    }

private:
    QString m_home;
};

class ChallengeSpamScore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_data.isValid() && m_home.isValid());
        SetDataFolder(m_data.path());
        ASSERT_TRUE(m_config.Load(QStringLiteral(SIFTGATE_DELIVERED_CONFIG)));
        m_account.SetMailAddress(QStringLiteral("Jana.Novak@example.com"));
        m_account.SetSmtpServer(SmtpServer::instance().host());
        m_account.SetSmtpPort(SmtpServer::instance().port());
        SmtpServer::instance().clear();
    }
    void TearDown() override { SetDataFolder(QString()); }

    // The challenge for a message with this subject, as the SMTP server received it.
    QByteArray Challenge(const QString& subject)
    {
        TChallengeMailer mailer(m_codes, m_config);
        mailer.SetNetworkTimeout(10000);
        TMailItem item;
        item.SetFromAddress(QStringLiteral("peter.huber@example.org"));
        item.SetFromName(QStringLiteral("Peter Huber"));
        item.SetToAddress(m_account.MailAddress());
        item.SetSubject(subject);
        item.MessageId = QStringLiteral("<20240611093012.4711@mail.example.org>");
        SmtpServer::instance().clear();
        if (!mailer.SendChallengeMail(m_account, item)) {
            ADD_FAILURE() << "not sent: " << mailer.LastFailure().toStdString();
            return QByteArray();
        }
        const QList<siftgate::test::ReceivedMail> received = SmtpServer::instance().waitForReceived(1);
        return received.size() == 1 ? received[0].data : QByteArray();
    }

    QTemporaryDir m_data;
    QTemporaryDir m_home;
    TConfigSettings m_config;
    TControlCodes m_codes;
    TMailAccount m_account;
};

TEST_F(ChallengeSpamScore, EveryDeliveredTemplateWithAnySubjectScoresFarBelowSpam)
{
    const SpamFilter filter(m_home.path());
    const struct
    {
        int language;
        const char* what;
    } languages[] = {{0, "English"}, {1, "German"}};
    const struct
    {
        QString subject;
        const char* what;
    } subjects[] = {
        {QStringLiteral("Lunch on Friday?"), "ASCII subject"},
        {QStringLiteral("Gr\u00fc\u00dfe aus M\u00fcnchen, sch\u00f6ne Tage"), "accented subject"},
        {QString(), "empty subject"},
    };
    for (const auto& language : languages) {
        m_config.GeneralParameters().SetMailLanguage(language.language);
        for (const auto& subject : subjects) {
            SCOPED_TRACE(std::string(language.what) + ", " + subject.what);
            const QByteArray mail = Challenge(subject.subject);
            ASSERT_FALSE(mail.isEmpty());
            const TSpamScore score = filter.Score(mail);
            ASSERT_TRUE(score.report.startsWith(QStringLiteral("Content analysis details")))
                << score.report.toStdString();
            for (const TRuleHit& hit : score.hits)
                EXPECT_FALSE(hit.name.startsWith(QLatin1String("BAYES_"))) << "Bayes must not run";
            EXPECT_LE(score.Points(), kMostPoints) << "rules that hit:\n"
                                                   << score.HitList().toStdString() << "\n"
                                                   << score.report.toStdString();
        }
    }
}

} // namespace
