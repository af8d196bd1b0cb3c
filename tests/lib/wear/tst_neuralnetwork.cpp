// The networks whose weights the module stores: shape, synapse order, the
// weight ladder and independent random engines.

#include "lib/wear/neuralnetwork.h"

#include <QtTest>

#include <cmath>

using namespace Axl::Wear;

// Builds networks through NeuralNetwork::build and checks their counts, the order of their wiring,
// their weight values and that two separate builds draw different weights.
class tst_NeuralNetwork : public QObject
{
    Q_OBJECT

private slots:
    void buildsTheStoredShapeInSynapseOrder();
    void weightsAreOnTheLadder();
    void twoBuildsDiffer();
    void biasesHaveNoSynapses();
};

void tst_NeuralNetwork::buildsTheStoredShapeInSynapseOrder()
{
    NeuralNetwork net;
    // The arguments are 32 inputs, 1 output, 2 hidden layers of 40 and no biases. The later counts
    // and the output neuron's 40 incoming synapses bear this out.
    net.build(32, 1, 2, 40, false);
    // 32 inputs into 40 neurons, 40 into 40, and 40 into one give 1280 + 1600 + 40 = 2920
    // synapses. There are 40 + 40 + 1 = 81 neurons, each with one output.
    QCOMPARE(net.synapses().size(), 2920);
    QCOMPARE(net.inputs().size(), 32);
    QCOMPARE(net.layers().size(), 3);
    QCOMPARE(net.neurons().size(), 81);
    QCOMPARE(net.outputs().size(), 81);
    QVERIFY(net.biases().isEmpty());
    // First hidden layer: neuron by neuron, 32 inputs each in order.
    QCOMPARE(net.synapses().at(0)->source(), net.inputs().at(0));
    // Synapse 33 is the second slot of neuron 1 (32 + 1), so its source is input 1.
    QCOMPARE(net.synapses().at(33)->source(), net.inputs().at(1));
    QCOMPARE(net.neurons().at(1)->incoming().at(1), net.synapses().at(33));
    // Second hidden layer: from the first layer's outputs.
    QCOMPARE(net.synapses().at(1280)->source(), net.neurons().at(0)->output());
    // 1280 + 41 is neuron 1 of the second layer (offset 40) plus slot 1, and it is fed by neuron
    // 1's output.
    QCOMPARE(net.synapses().at(1280 + 41)->source(), net.neurons().at(1)->output());
    // Output neuron: 40 synapses from the second layer.
    QCOMPARE(net.synapses().at(2880)->source(), net.neurons().at(40)->output());
    QCOMPARE(net.neurons().at(80)->incoming().size(), 40);
    QCOMPARE(net.layers().at(2)->previous(), net.layers().at(1));
    QCOMPARE(net.layers().at(2)->index(), 2);
    QCOMPARE(net.neurons().at(80)->index(), 80);
    QCOMPARE(net.inputs().at(0)->outgoing().size(), size_t(40));

    QVector<double> weights{1.0};
    // The vector ends with 2920 entries, so the element put in beforehand is not kept in front of
    // them.
    net.weights(weights);
    QCOMPARE(weights.size(), 2920);
    QCOMPARE(weights.at(1500), net.synapses().at(1500)->weight());
}

void tst_NeuralNetwork::weightsAreOnTheLadder()
{
    NeuralNetwork net;
    net.build(32, 1, 2, 40, false);
    QVector<double> weights;
    net.weights(weights);
    QSet<int> steps;
    for (double w : weights) {
        // The ladder runs from -0.25 to 0.245 in steps of 0.005, which makes 100 rungs. The step
        // value recovers the rung number, 0 to 99.
        QVERIFY(w >= -0.25 && w <= 0.245 + 1e-12);
        const double step = (w + 0.25) * 200.0;
        QVERIFY2(std::fabs(step - std::round(step)) < 1e-9, qPrintable(QString::number(w)));
        steps.insert(int(std::lround(step)));
    }
    // 2920 draws of 100 values reach nearly all of them.
    QVERIFY(steps.size() > 90);
}

void tst_NeuralNetwork::twoBuildsDiffer()
{
    NeuralNetwork a;
    NeuralNetwork b;
    a.build(32, 1, 2, 40, false);
    b.build(32, 1, 2, 40, false);
    QVector<double> wa;
    QVector<double> wb;
    a.weights(wa);
    b.weights(wb);
    // Two networks built with the same shape must not share their weights.
    QVERIFY(wa != wb);
}

void tst_NeuralNetwork::biasesHaveNoSynapses()
{
    NeuralNetwork net;
    // This build has 3 inputs, 1 hidden layer of 4 and 2 outputs, with biases. There is one bias
    // per layer, 2 in all, and biases add no synapses, so the count is 12 + 8.
    net.build(3, 2, 1, 4, true);
    QCOMPARE(net.biases().size(), 2);
    QCOMPARE(net.synapses().size(), 3 * 4 + 4 * 2);
    QCOMPARE(net.neurons().at(0)->bias(), net.biases().at(0));
    QCOMPARE(net.layers().at(1)->bias(), net.biases().at(1));
    for (const Bias *bias : net.biases())
        QVERIFY(bias->outgoing().empty());
    // A synapse with no source reads as 0.0 whatever its weight.
    Synapse orphan(nullptr, 0.5);
    QCOMPARE(orphan.value(), 0.0);
}

QTEST_APPLESS_MAIN(tst_NeuralNetwork)
#include "tst_neuralnetwork.moc"
