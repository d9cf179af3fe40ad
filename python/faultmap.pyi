"""Fractal maps of whole imaginary planets, as numpy arrays."""
from typing import Callable, Dict, Optional, Tuple, Union

import numpy as np
import numpy.typing as npt

__version__: str
PROJECTIONS: Tuple[str, ...]
palette: npt.NDArray[np.uint8]
water_palette: npt.NDArray[np.uint8]
LAKE: int
RIVER: int
BIOMES: Tuple[str, ...]

class Planet:
    def __init__(
        self,
        width: int,
        height: int,
        seed: int = 0,
        faults: int = 0,
        water: int = 0,
        ice: int = 0,
        *,
        threads: Optional[int] = None,
        progress: Optional[Callable[[str, int, int], None]] = None,
        smooth: float = 0.0,
        rivers: Optional[float] = None,
        lake_min: float = 1e-4,
        climate: bool = False,
    ) -> None: ...
    @property
    def temperature(self) -> Optional[npt.NDArray[np.float32]]: ...
    @property
    def precipitation(self) -> Optional[npt.NDArray[np.float32]]: ...
    @property
    def biomes(self) -> Optional[npt.NDArray[np.uint8]]: ...
    @property
    def flow(self) -> Optional[npt.NDArray[np.float64]]: ...
    @property
    def river_order(self) -> Optional[npt.NDArray[np.uint8]]: ...
    @property
    def lakes(self) -> Optional[npt.NDArray[np.int32]]: ...
    @property
    def water_classes(self) -> Optional[npt.NDArray[np.uint8]]: ...
    @property
    def river_figures(self) -> Optional[Dict[str, Union[int, float]]]: ...
    @property
    def smooth(self) -> Optional[npt.NDArray[np.float32]]: ...
    @property
    def width(self) -> int: ...
    @property
    def height(self) -> int: ...
    @property
    def seed(self) -> int: ...
    @property
    def faults(self) -> int: ...
    @property
    def water(self) -> int: ...
    @property
    def ice(self) -> int: ...
    @property
    def heights(self) -> npt.NDArray[np.int32]: ...
    @property
    def classes(self) -> npt.NDArray[np.uint8]: ...
    @property
    def heightmap(self) -> npt.NDArray[np.uint16]: ...
    @property
    def palette(self) -> npt.NDArray[np.uint8]: ...
    @property
    def min_z(self) -> int: ...
    @property
    def max_z(self) -> int: ...
    @property
    def sea_level(self) -> int: ...
    @property
    def water_cells(self) -> int: ...
    @property
    def ice_cells(self) -> int: ...
    @property
    def ice_north(self) -> int: ...
    @property
    def ice_south(self) -> int: ...
    def render(
        self,
        projection: str = "equirectangular",
        center: Tuple[float, float] = (180.0, 0.0),
        size: Optional[Tuple[int, int]] = None,
        grid: float = 0.0,
        shade: bool = False,
        rivers: bool = False,
        threads: Optional[int] = None,
    ) -> npt.NDArray[np.uint8]: ...
    def save(
        self,
        path: str,
        *,
        projection: str = "equirectangular",
        center: Tuple[float, float] = (180.0, 0.0),
        size: Optional[Tuple[int, int]] = None,
        grid: float = 0.0,
        shade: bool = False,
        rivers: bool = False,
        heightmap: Optional[str] = None,
        threads: Optional[int] = None,
        radius: float = 6371.0,
        parallel_png: bool = False,
    ) -> None: ...

def lon_lat(planet: Planet, x: float, y: float) -> Tuple[float, float]: ...
def cell(planet: Planet, lon: float, lat: float) -> Tuple[int, int]: ...
