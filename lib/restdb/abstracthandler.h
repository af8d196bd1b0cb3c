#pragma once

#include "lib/restdb/restdatastruct.h"
#include "lib/restdb/routekey.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QVector>

#include <utility>

namespace Axl::RestDb {

class AbstractRequestExecuterBase;
class RestArguments;

// The route registry of one handler (the server's built-in routes or one
// request module): every route with its data description, and the executer
// of every route that has one. Owns its executers. Both tables keep the
// order of registration. Filled in the constructor of the derived handler,
// read-only afterwards.
class AbstractHandler
{
public:
    AbstractHandler();
    AbstractHandler(const AbstractHandler &) = delete;
    AbstractHandler &operator=(const AbstractHandler &) = delete;
    virtual ~AbstractHandler();

    // Registers a route; its options are roBodyRequired unless the method,
    // upper-cased, is "GET". Takes ownership of `executer` (may be null).
    void addRoute(const QString &path, const QString &description, const QString &method,
                  const RestDataStruct &data, AbstractRequestExecuterBase *executer,
                  const QString &parametersText = QString());
    // Registers a route with the given options. Takes ownership of `executer`.
    void insertRoute(const QString &path, const QString &description, const QString &method,
                     const RestDataStruct &data, AbstractRequestExecuterBase *executer,
                     int options, const QString &parametersText = QString());
    // Registers GET "/<name>/struct", the JSON schema route of `data`.
    void addStructRoute(const RestDataStruct &data);

    AbstractRequestExecuterBase *findExecuter(const QString &path, const QString &method) const;
    bool hasRoute(const QString &path, const QString &method) const;
    // A copy of the description of the first route with exactly this path,
    // or the "void" description.
    RestDataStruct findStruct(const QString &path) const;
    // The options of the route (path pattern, method), 0 when there is none.
    int routeOptions(const QString &path, const QString &method) const;
    // The options of the route of a parsed request (its path pattern and method).
    int routeOptions(const RestArguments &arguments) const;
    // The keys of the description table, in the order of registration.
    QList<RouteKey> routes() const;

    // Declares that only a user who has program module `moduleId` may call
    // the route (path pattern, method); 0 opens it to any logged-in user.
    // Module dispatch checks it before the route's executer runs.
    void setRequiredModule(const QString &path, const QString &method, int moduleId);
    // The program module the route requires, 0 when it requires none.
    int requiredModule(const QString &path, const QString &method) const;

    // Writes the JSON schema of `data` in `format` (1 list, 2 detail) as
    // the member "data" of `result`.
    static void structToJsonSchema(QJsonObject &result, const RestDataStruct &data, int format);
    static QJsonObject fieldToJsonSchema(const RestDataBase *field);

private:
    void putDescription(const RouteKey &key, const RestDataStruct &data);
    void putExecuter(const RouteKey &key, AbstractRequestExecuterBase *executer);

    QVector<std::pair<RouteKey, RestDataStruct>> m_descriptions;
    QHash<RouteKey, int> m_descriptionIndex;
    QVector<std::pair<RouteKey, AbstractRequestExecuterBase *>> m_executers;
    QHash<RouteKey, int> m_executerIndex;
    QHash<RouteKey, int> m_requiredModules;
};

} // namespace Axl::RestDb
