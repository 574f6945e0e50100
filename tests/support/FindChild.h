// Reaching a window's widgets, actions and timers the way a user's tools do: by object name. A missing child
// fails the test with its type and name instead of crashing on a null pointer.
#pragma once

#include <QObject>
#include <QString>

#include <stdexcept>

namespace siftgate::test {

template <typename T> T* Child(const QObject& parent, const QString& name)
{
    T* child = parent.findChild<T*>(name);
    if (!child)
        throw std::logic_error(std::string("no ") + T::staticMetaObject.className() + " named \"" +
                               name.toStdString() + "\" in " + parent.metaObject()->className());
    return child;
}

} // namespace siftgate::test
