/*
 * Builds a fully connected feed-forward network as owned objects: inputs, layers of neurons each
 * with an Akson output, per-layer biases, and synapses that give a source value times a weight.
 * build adds the inputs, connects the first hidden layer to every input and each later layer, the
 * output layer last, to every neuron of the layer before. Every part is kept in a flat list of the
 * network, which the destructor frees, and the synapse list fixes the order of the weights.
 */
#include "lib/wear/neuralnetwork.h"

#include <qalgorithms.h>

namespace Axl::Wear {

Synapse::Synapse(IDataAdapter *source, double weight)
    : m_weight(weight)
    , m_source(source)
{
    // Registering here means the source's outgoing() lists every synapse made from it.
    if (m_source)
        m_source->addOutgoing(this);
}

NeuralNetwork::~NeuralNetwork()
{
    qDeleteAll(m_layers);
    qDeleteAll(m_neurons);
    qDeleteAll(m_outputs);
    qDeleteAll(m_synapses);
    qDeleteAll(m_inputs);
    qDeleteAll(m_biases);
}

void NeuralNetwork::build(int inputs, int outputs, int hiddenLayers, int neuronsPerLayer,
                          bool withBias)
{
    std::random_device device;
    // A new seed for each build. For build(2, 1, 1, 3, true) the engine then draws 3 × 2 = 6
    // hidden weights and 1 × 3 = 3 output weights.
    m_engine.seed(device());
    addInputs(inputs);
    // With no hidden layer only the inputs are made; no output layer follows.
    if (hiddenLayers < 1)
        return;
    connectFirstLayer(neuronsPerLayer, withBias);
    for (int i = 1; i < hiddenLayers; ++i)
        connectNextLayer(neuronsPerLayer, withBias);
    connectNextLayer(outputs, withBias);
}

void NeuralNetwork::weights(QVector<double> &weights) const
{
    weights.clear();
    // Biases get no synapses, so they add no weights.
    weights.reserve(m_synapses.size());
    for (const Synapse *synapse : m_synapses)
        weights.append(synapse->weight());
}

void NeuralNetwork::addInputs(int count)
{
    for (int i = 0; i < count; ++i)
        m_inputs.append(new InputImpact);
}

Layer *NeuralNetwork::addLayer(int neuronCount)
{
    auto *layer = new Layer;
    // Layer indexes count layers; neuron indexes below count neurons across all layers.
    layer->setIndex(m_layers.size());
    layer->setPrevious(m_layers.isEmpty() ? nullptr : m_layers.last());
    layer->setNetwork(this);
    m_layers.append(layer);
    for (int i = 0; i < neuronCount; ++i) {
        auto *neuron = new Neuron;
        neuron->setIndex(m_neurons.size());
        auto *output = new Akson(neuron);
        neuron->setOutput(output);
        m_neurons.append(neuron);
        m_outputs.append(output);
        layer->addNeuron(neuron);
    }
    return layer;
}

Bias *NeuralNetwork::addBias()
{
    auto *bias = new Bias;
    m_biases.append(bias);
    return bias;
}

Synapse *NeuralNetwork::addSynapse(IDataAdapter *source, double weight)
{
    auto *synapse = new Synapse(source, weight);
    m_synapses.append(synapse);
    return synapse;
}

void NeuralNetwork::giveBias(Layer *layer, bool withBias)
{
    if (!withBias)
        return;
    Bias *bias = addBias();
    layer->setBias(bias);
    for (Neuron *neuron : layer->neurons())
        neuron->setBias(bias);
}

Layer *NeuralNetwork::connectFirstLayer(int neuronCount, bool withBias)
{
    Layer *layer = addLayer(neuronCount);
    giveBias(layer, withBias);
    for (Neuron *neuron : layer->neurons())
        for (InputImpact *input : qAsConst(m_inputs))
            neuron->addIncoming(addSynapse(input, randomWeight()));
    return layer;
}

Layer *NeuralNetwork::connectNextLayer(int neuronCount, bool withBias)
{
    Layer *layer = addLayer(neuronCount);
    giveBias(layer, withBias);
    const Layer *previous = layer->previous();
    // A layer made with no layer before it stays unconnected.
    if (!previous)
        return layer;
    for (Neuron *neuron : layer->neurons())
        for (const Neuron *source : previous->neurons())
            neuron->addIncoming(addSynapse(source->output(), randomWeight()));
    return layer;
}

double NeuralNetwork::randomWeight()
{
    std::uniform_int_distribution<int> step(0, 99);
    // Step 0 gives -0.25, step 50 gives 0.0 and step 99 gives 0.245.
    return step(m_engine) / 200.0 - 0.25;
}

} // namespace Axl::Wear
