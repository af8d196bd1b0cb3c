/*
 * Two request handlers for the neural-network weights, each working under the analytics Weights
 * lock. NNLearningExecuter builds two networks of one shape and reads their weight lists. It then
 * stores those lists under the two class ids in one transaction. WeightUpdateExecuter reads the
 * multipart upload's arguments and weights parts and parses the weights document. Only once that
 * list proves non-empty does it take the lock and replace the stored weights inside a transaction.
 * Errors go into the request context and the handler returns false.
 */
#include "modules/wear/networkexecuters.h"

#include "lib/http/httprequest.h"
#include "lib/module/requestcontext.h"
#include "lib/wear/measurexml.h"
#include "lib/wear/neuralnetwork.h"
#include "lib/wear/uploadform.h"
#include "modules/wear/analyticsdatabase.h"
#include "modules/wear/uploadparts.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryFile>

namespace Axl::Wear {

namespace {

const char kLearningName[] = "Обучение нейронных сетей";
const char kUploadName[] = "Обновление весовых коэффициентов.";
const char kNoWeights[] = "Файл весовых коэффициентов не содержит ни одного значения.";

// The shape of both networks.
constexpr int kInputs = 32;
constexpr int kOutputs = 1;
constexpr int kHiddenLayers = 2;
constexpr int kNeuronsPerLayer = 40;

} // namespace

bool NNLearningExecuter::executeJson(Module::RequestContext &context, const QJsonDocument &,
                                     QJsonObject &)
{
    context.setOperationName(tr(kLearningName));
    // The lock is taken before anything is built, so a run that cannot acquire it returns false
    // before doing any work.
    AnalyticsRunLock lock(context, AnalyticsRunLock::Weights);
    if (!lock.acquire())
        return false;
    NeuralNetwork first;
    NeuralNetwork second;
    first.build(kInputs, kOutputs, kHiddenLayers, kNeuronsPerLayer, false);
    second.build(kInputs, kOutputs, kHiddenLayers, kNeuronsPerLayer, false);
    QVector<double> firstWeights;
    QVector<double> secondWeights;
    first.weights(firstWeights);
    second.weights(secondWeights);

    Module::TransactionScope transaction(context);
    // The && chain stops at the first failure, so commit is reached only when begin and both
    // stores succeed; the second network is not stored if the first store fails.
    return transaction.begin() && storeNetworkWeights(kFirstClass, firstWeights, context)
        && storeNetworkWeights(kSecondClass, secondWeights, context) && transaction.commit();
}

bool WeightUpdateExecuter::executeMultipart(Module::RequestContext &context, Http::HttpRequest &request,
                                            QJsonObject &)
{
    context.setOperationName(tr(kUploadName));
    QJsonObject document;
    if (!readUploadArguments(context, request, document))
        return false;
    QTemporaryFile *weightsFile = request.getUploadedFile(kWeightsPart);
    if (!weightsFile) {
        context.setError(partMissingText(QLatin1String(kWeightsPart)));
        return false;
    }
    // A document that cannot be read, or holds no weight, leaves the
    // stored weights as they are.
    QVector<double> weights;
    QString error;
    if (!readWeightsXml(readPart(weightsFile), weights, error)) {
        context.setError(error);
        return false;
    }
    if (weights.isEmpty()) {
        context.setError(tr(kNoWeights));
        return false;
    }
    // Parsing and the empty check come before the lock, so a bad upload is refused without taking
    // it.
    AnalyticsRunLock lock(context, AnalyticsRunLock::Weights);
    if (!lock.acquire())
        return false;
    Module::TransactionScope transaction(context);
    if (!transaction.begin())
        return false;
    if (!replaceWeights(weights, context)) {
        // The store's error text is copied into the detail before the explicit rollback.
        context.setErrorDetail(context.errorText());
        transaction.rollback();
        return false;
    }
    return transaction.commit();
}

} // namespace Axl::Wear
