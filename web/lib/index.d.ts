// Types of the tamborix package.

/** The leveler's settings; omitted ones take the file tool's defaults. */
export interface LevelerSettings {
  /** Leveling on (default) or off (the input times the bypass gain). */
  leveling?: boolean | 0 | 1;
  /** 0, 1 (default) or 2: how fast and how far quiet passages are raised. */
  mode?: 0 | 1 | 2;
  /** Whole dB, -144 to 30; default 0. */
  inputGain?: number;
  /** Whole dB, -144 to 12; default 0. */
  outputGain?: number;
  /** Whole dB, -144 to 0, while leveling is off; default 0. */
  bypassGain?: number;
  /** Whole dB, -60 to 0; default -3 (FL FR). */
  frontTrim?: number;
  /** Whole dB, -60 to 0; default 0 (FC). */
  centerTrim?: number;
  /** Whole dB, -60 to 0; default -3 (BL BR). */
  backTrim?: number;
  /** Whole dB, -60 to 0; default -3 (SL SR). */
  sideTrim?: number;
  /** Level SL SR as the side pair; default on for 7 and 8 channels. */
  sidePair?: boolean | 0 | 1;
  /** The package's module, compiled already (loadModule); else loaded. */
  module?: WebAssembly.Module;
}

export interface LevelBufferOptions extends LevelerSettings {
  /** Frames per host buffer, 1 to 1048576; default 480. The result does not depend on it. */
  bufferFrames?: number;
  /** Called now and then with the share of the leveling done, 0 to 1. */
  onProgress?: (done: number) => void;
  /**
   * Delivers the leveled stream to a preset as `tamborix level --preset` does: one gain to the
   * target, the true-peak limiter at the ceiling, the verdict in `delivery`.
   */
  preset?: Preset | null;
}

/** The delivery presets of the file tool (docs/delivery.md). */
export type Preset = 'podcast' | 'streaming' | 'ebu-r128' | 'ebu-r128-s1' | 'atsc-a85';
export const PRESETS: ReadonlyArray<Preset>;

/** What delivery did and the verdict on the delivered stream (LUFS, LU, dB, dBTP). */
export interface DeliveryOutcome {
  preset: Preset;
  /** Every requirement passes. */
  met: boolean;
  /** The leveled stream had an integrated loudness (no gain otherwise). */
  measurable: boolean;
  wantedGainDb: number;
  gainDb: number;
  /** Where the limiter held the peaks (under the ceiling where a trial read them over it). */
  limiterCeilingDbtp: number;
  leveledLufs: number;
  leveledTruePeakDbtp: number;
  achievedLufs: number;
  truePeakDbtp: number;
  shortTermMaxLufs: number;
  hasTarget: boolean;
  targetLufs: number;
  toleranceLu: number;
  ceilingDbtp: number;
  hasShortTermMax: boolean;
  shortTermMaxLimitLufs: number;
  limiter: boolean;
  verdictMeasurable: boolean;
  /** Margins: inside (>= 0) or outside (< 0) the bound. */
  loudnessPass: boolean;
  loudnessMarginLu: number;
  truePeakPass: boolean;
  truePeakMarginDb: number;
  shortTermPass: boolean;
  shortTermMarginLu: number;
  maxReductionDb: number;
  limitedFrames: number;
  limiterFrames: number;
  limitedRuns: number;
  /** Every pass over the stream (measuring, trials, writing), and of them the trials. */
  passes: number;
  trials: number;
  /** The tool's report line: "delivery  podcast: target ...; gain ...; achieved ...: met". */
  text: string;
}

/** The tool's report line for an outcome. */
export function deliveryText(outcome: DeliveryOutcome): string;

/** One reading of the project's loudness meter (BS.1770-4, EBU R 128). */
export interface LoudnessReading {
  frames: number;
  /** LUFS; -Infinity when no block passes the gates. */
  integrated: number;
  /** LU (EBU Tech 3342). */
  range: number;
  /** LUFS; -Infinity before the first whole 400 ms. */
  momentaryMax: number;
  /** LUFS; -Infinity before the first whole 3 s. */
  shortTermMax: number;
  /** dBFS; -Infinity for silence. */
  samplePeak: number;
  /** dBTP, never below the sample peak. */
  truePeak: number;
  /** Samples that were NaN or infinite (measured as 0 and full scale). */
  nonFinite: number;
  /** The first one's index among the interleaved samples, or -1. */
  firstNonFinite: number;
  /** Short-term loudness (LUFS) every 100 ms: value k for the 3 s that end at (k + 1) × 100 ms. */
  shortTerm: Float64Array;
}

export interface LoudnessReport {
  input: LoudnessReading;
  output: LoudnessReading;
}

export interface LevelBufferResult {
  /** The leveled channels, each as long as the input's, aligned with it. */
  channels: Float32Array[];
  /** The loudness of input and output, or null (see reportReason). */
  report: LoudnessReport | null;
  /** Why report is null, or null. */
  reportReason: string | null;
  /** The stream's delay that was dropped, in frames. */
  latency: number;
  /** Samples that were not finite (NaN as 0, infinities as full scale). */
  nonFinite: number;
  /** With a preset, what delivery did; else null. */
  delivery: DeliveryOutcome | null;
}

/** Levels a whole buffer (1 to 8 channels, file order FL FR FC LFE BL BR SL SR). */
export function levelBuffer(
  input: AudioBuffer | Float32Array[],
  rate?: number,
  options?: LevelBufferOptions,
): Promise<LevelBufferResult>;

export interface TamborixLevelerNodeOptions extends LevelerSettings {
  /** 1 to 8; default 2. */
  channels?: number;
}

export declare class TamborixLevelerNode extends AudioWorkletNode {
  static create(context: BaseAudioContext, options?: TamborixLevelerNodeOptions): Promise<TamborixLevelerNode>;
  readonly channels: number;
  /** The stream's delay in frames: output frame n + latencyFrames carries input frame n. */
  readonly latencyFrames: number;
  readonly latencySeconds: number;
}

/** The package's WebAssembly module, compiled once: the SIMD128 one where the engine runs SIMD, unless `simd: false`. */
export function loadModule(options?: { simd?: boolean }): Promise<WebAssembly.Module>;

export const LAYOUTS: ReadonlyArray<ReadonlyArray<string> | null>;
export const MAX_CHANNELS: number;
export const PARAMETERS: Readonly<Record<string, { id: number; min: number; max: number; default: number }>>;
