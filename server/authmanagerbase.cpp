/*
 * Only stores the two pointers shared by both authentication variants; the defaulted destructor
 * deletes neither.
 */
#include "server/authmanagerbase.h"

namespace Axl::Server {

AuthManagerBase::AuthManagerBase(QSettings *settings, RestDb::DataBaseManager *dataBaseManager)
    : m_settings(settings), m_dataBaseManager(dataBaseManager)
{
}

AuthManagerBase::~AuthManagerBase() = default;

} // namespace Axl::Server
