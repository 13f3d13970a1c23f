from os import PathLike
from typing import Any, Iterable, List, Literal, Optional, TypedDict, Union

import numpy as np
import numpy.typing as npt

_Path = Union[str, bytes, PathLike[str], PathLike[bytes]]
_Audio = npt.ArrayLike

PARAMETERS: tuple[str, ...]

class Loudness(TypedDict):
    integrated_lufs: float
    loudness_range_lu: float
    sample_peak_dbfs: float
    true_peak_dbtp: float
    momentary_max_lufs: float
    short_term_max_lufs: float
    non_finite_samples: int

class MeasuredFile(Loudness, total=False):
    file: Any
    stream: int
    channels: int
    sample_rate: int
    frames: int

class StreamRecord(TypedDict):
    stream: int
    loudness_before: float
    loudness_after: float
    frames: int
    channels: int
    rate: int

class DeliveryRecord(TypedDict):
    preset: Optional[str]
    target_lufs: Optional[float]
    tolerance_lu: Optional[float]
    ceiling_dbtp: float
    gain_db: Optional[float]
    achieved_lufs: Optional[float]
    true_peak_dbtp: Optional[float]
    loudness_pass: bool
    loudness_margin_lu: Optional[float]
    true_peak_pass: bool
    true_peak_margin_db: Optional[float]
    met: bool
    passes: int
    passes_why: List[str]

class FileRecord(TypedDict):
    input: Any
    output: Any
    status: Literal["ok", "missed", "failed"]
    reason: Optional[str]
    loudness_before: Optional[float]
    loudness_after: Optional[float]
    frames: Optional[int]
    channels: Optional[int]
    rate: Optional[int]
    streams: List[StreamRecord]
    delivery: Optional[DeliveryRecord]

class Leveler:
    mode: int
    leveling: bool
    input_gain: int
    output_gain: int
    bypass_gain: int
    front_trim: int
    center_trim: int
    back_trim: int
    side_trim: int
    side_pair: bool
    def __init__(
        self,
        rate: int,
        channels: int,
        *,
        mode: int = 1,
        leveling: bool = True,
        input_gain: int = 0,
        output_gain: int = 0,
        bypass_gain: int = 0,
        front_trim: int = -3,
        center_trim: int = 0,
        back_trim: int = -3,
        side_trim: int = -3,
        side_pair: Optional[bool] = None,
    ) -> None: ...
    @property
    def rate(self) -> int: ...
    @property
    def channels(self) -> int: ...
    @property
    def latency(self) -> int: ...
    @property
    def closed(self) -> bool: ...
    def process(self, block: _Audio) -> npt.NDArray[np.float32]: ...
    def reset(self) -> None: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Leveler": ...
    def __exit__(self, *args: Any) -> None: ...

def level(
    audio: _Audio,
    rate: int,
    *,
    mode: int = 1,
    leveling: bool = True,
    input_gain: int = 0,
    output_gain: int = 0,
    bypass_gain: int = 0,
    front_trim: int = -3,
    center_trim: int = 0,
    back_trim: int = -3,
    side_trim: int = -3,
    side_pair: Optional[bool] = None,
) -> npt.NDArray[np.float32]: ...
def measure(audio: _Audio, rate: int) -> Loudness: ...
def measure_file(path: _Path) -> Union[MeasuredFile, list[MeasuredFile]]: ...
def level_file(
    src: _Path,
    dst: _Path,
    *,
    format: Optional[str] = None,
    dither: bool = True,
    quality: Optional[int] = None,
    overwrite: bool = True,
    measure: bool = True,
    codec: Optional[str] = None,
    bitrate: Optional[int] = None,
    audio_stream: Optional[int] = None,
    preset: Optional[str] = None,
    target: Optional[float] = None,
    true_peak: Optional[float] = None,
    strict: bool = False,
    mode: int = 1,
    leveling: bool = True,
    input_gain: int = 0,
    output_gain: int = 0,
    bypass_gain: int = 0,
    front_trim: int = -3,
    center_trim: int = 0,
    back_trim: int = -3,
    side_trim: int = -3,
    side_pair: Optional[bool] = None,
) -> FileRecord: ...
def level_files(
    paths: Iterable[_Path],
    out_dir: _Path,
    *,
    client: Any = None,
    out_ext: Optional[str] = None,
    format: Optional[str] = None,
    dither: bool = True,
    quality: Optional[int] = None,
    overwrite: bool = True,
    measure: bool = True,
    codec: Optional[str] = None,
    bitrate: Optional[int] = None,
    audio_stream: Optional[int] = None,
    preset: Optional[str] = None,
    target: Optional[float] = None,
    true_peak: Optional[float] = None,
    strict: bool = False,
    mode: int = 1,
    leveling: bool = True,
    input_gain: int = 0,
    output_gain: int = 0,
    bypass_gain: int = 0,
    front_trim: int = -3,
    center_trim: int = 0,
    back_trim: int = -3,
    side_trim: int = -3,
    side_pair: Optional[bool] = None,
) -> list[FileRecord]: ...
