#include "support/testfiles.h"

#include <QFile>
#include <QFileInfo>

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(content) == content.size();
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

bool TestFile::reset() const
{
    QFile::remove(path());
    return m_dir.isValid();
}

int modeOf(const QString &path)
{
    constexpr int UserBits = QFile::ReadUser | QFile::WriteUser | QFile::ExeUser;
    return int(QFileInfo(path).permissions()) & ~UserBits;
}
