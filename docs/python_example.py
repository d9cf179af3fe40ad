# The README's Python example: the sample planet with its own palette, and the
# histogram of its heights with the sea level. Needs matplotlib (python3-matplotlib).
import faultmap
import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
from matplotlib.colors import ListedColormap

planet = faultmap.Planet(640, 320, seed=42, faults=500, water=60, ice=10)
colours = ListedColormap(planet.palette / 255.0)

fig, (map_axes, histogram) = plt.subplots(1, 2, figsize=(11, 3.4), width_ratios=[2, 1])
map_axes.imshow(planet.classes, cmap=colours, vmin=0, vmax=48, interpolation="nearest",
                extent=(0, 360, -90, 90))
map_axes.set_xlabel("longitude")
map_axes.set_ylabel("latitude")
heights = planet.heights.ravel()
histogram.hist(heights, bins=range(planet.min_z, planet.max_z + 2), color="grey")
histogram.axvline(planet.sea_level, color="blue", label="sea level")
histogram.set_xlabel("height (fault steps)")
histogram.set_ylabel("cells")
histogram.legend()
fig.tight_layout()
fig.savefig("python-example.png", dpi=80)  # docs/python-example.png
