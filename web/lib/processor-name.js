// The name the leveler's AudioWorkletProcessor is registered under, shared
// by the worklet script and the node.
export const PROCESSOR_NAME = 'tamborix-leveler';
