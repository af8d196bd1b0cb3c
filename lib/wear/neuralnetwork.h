#pragma once

#include <QVector>

#include <list>
#include <random>

namespace Axl::Wear {

class Neuron;
class Synapse;
class NeuralNetwork;

// A source of a value that synapses read: a network input, a neuron's
// output or a bias. Keeps the synapses that leave it (not owned).
class IDataAdapter
{
public:
    IDataAdapter() = default;
    IDataAdapter(const IDataAdapter &) = delete;
    IDataAdapter &operator=(const IDataAdapter &) = delete;
    virtual ~IDataAdapter() = default;

    virtual double value() const = 0;

    const std::list<Synapse *> &outgoing() const { return m_outgoing; }
    void addOutgoing(Synapse *synapse) { m_outgoing.push_back(synapse); }

private:
    std::list<Synapse *> m_outgoing;
};

// The output of one neuron.
class Akson : public IDataAdapter
{
public:
    explicit Akson(Neuron *neuron = nullptr) : m_neuron(neuron) {}
    double value() const override { return m_value; }
    void setValue(double value) { m_value = value; }
    Neuron *neuron() const { return m_neuron; }

private:
    Neuron *m_neuron = nullptr;
    double m_value = 0.0;
};

// One input of the network.
class InputImpact : public IDataAdapter
{
public:
    double value() const override { return m_value; }
    void setValue(double value) { m_value = value; }

private:
    double m_value = 0.0;
};

class Bias : public IDataAdapter
{
public:
    double value() const override { return m_value; }
    void setValue(double value) { m_value = value; }

private:
    double m_value = 0.0;
};

// A weighted connection from a source; creating it registers it with the
// source as an outgoing synapse.
class Synapse
{
public:
    Synapse(IDataAdapter *source, double weight);
    Synapse(const Synapse &) = delete;
    Synapse &operator=(const Synapse &) = delete;
    virtual ~Synapse() = default;

    double value() const { return m_source ? m_source->value() * m_weight : 0.0; }
    double weight() const { return m_weight; }
    void setWeight(double weight) { m_weight = weight; }
    IDataAdapter *source() const { return m_source; }

private:
    double m_weight = 0.0;
    IDataAdapter *m_source = nullptr;
};

class Neuron
{
public:
    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    const QVector<Synapse *> &incoming() const { return m_incoming; }
    void addIncoming(Synapse *synapse) { m_incoming.append(synapse); }
    Akson *output() const { return m_output; }
    void setOutput(Akson *output) { m_output = output; }
    Bias *bias() const { return m_bias; }
    void setBias(Bias *bias) { m_bias = bias; }

private:
    int m_index = -1;
    QVector<Synapse *> m_incoming;
    Akson *m_output = nullptr;
    Bias *m_bias = nullptr;
};

class Layer
{
public:
    const QVector<Neuron *> &neurons() const { return m_neurons; }
    void addNeuron(Neuron *neuron) { m_neurons.append(neuron); }
    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    Layer *previous() const { return m_previous; }
    void setPrevious(Layer *previous) { m_previous = previous; }
    NeuralNetwork *network() const { return m_network; }
    void setNetwork(NeuralNetwork *network) { m_network = network; }
    Bias *bias() const { return m_bias; }
    void setBias(Bias *bias) { m_bias = bias; }

private:
    QVector<Neuron *> m_neurons;
    int m_index = -1;
    Layer *m_previous = nullptr;
    NeuralNetwork *m_network = nullptr;
    Bias *m_bias = nullptr;
};

// A fully connected feed-forward network with random weights. It owns all
// its parts. The weights of one build come from a random engine of that
// build, seeded from std::random_device, so two networks built one after
// the other differ and builds on several threads share no generator.
class NeuralNetwork
{
public:
    NeuralNetwork() = default;
    ~NeuralNetwork();
    NeuralNetwork(const NeuralNetwork &) = delete;
    NeuralNetwork &operator=(const NeuralNetwork &) = delete;

    // Builds `inputs` inputs, `hiddenLayers` layers of `neuronsPerLayer`
    // neurons and an output layer of `outputs` neurons, each layer fully
    // connected to the one before it.
    void build(int inputs, int outputs, int hiddenLayers, int neuronsPerLayer, bool withBias);

    // The weight of every synapse, in the order the synapses were made.
    void weights(QVector<double> &weights) const;

    void addInputs(int count);
    Layer *addLayer(int neuronCount);
    Bias *addBias();
    Synapse *addSynapse(IDataAdapter *source, double weight);
    Layer *connectFirstLayer(int neuronCount, bool withBias);
    Layer *connectNextLayer(int neuronCount, bool withBias);

    const QVector<Neuron *> &neurons() const { return m_neurons; }
    const QVector<Akson *> &outputs() const { return m_outputs; }
    const QVector<Synapse *> &synapses() const { return m_synapses; }
    const QVector<InputImpact *> &inputs() const { return m_inputs; }
    const QVector<Layer *> &layers() const { return m_layers; }
    const QVector<Bias *> &biases() const { return m_biases; }

private:
    // One of the 100 values -0.25, -0.245, ..., 0.245.
    double randomWeight();
    void giveBias(Layer *layer, bool withBias);

    QVector<Neuron *> m_neurons;
    QVector<Akson *> m_outputs;
    QVector<Synapse *> m_synapses;
    QVector<InputImpact *> m_inputs;
    QVector<Layer *> m_layers;
    QVector<Bias *> m_biases;
    std::mt19937 m_engine;
};

} // namespace Axl::Wear
