"""The PNG bar chart of the benchmark: one panel per figure, one bar per client."""
import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402


def draw(values, client_names, figures, path):
    columns = 4
    rows = (len(figures) + columns - 1) // columns
    fig, axes = plt.subplots(rows, columns, figsize=(4.2 * columns, 3.6 * rows))
    flat = list(axes.flat)
    colours = ["#1f77b4", "#2ca02c", "#7f7f7f", "#ff7f0e", "#9467bd"]
    for ax, (key, heading, _, _, more_is_better, _) in zip(flat, figures):
        heights = [values.get((n, key)) or 0 for n in client_names]
        bars = ax.bar(range(len(client_names)), heights, color=colours[: len(client_names)])
        ax.set_title(heading + ("  (higher is better)" if more_is_better else "  (lower is better)"),
                     fontsize=9)
        ax.set_xticks(range(len(client_names)))
        ax.set_xticklabels(client_names, rotation=30, ha="right", fontsize=8)
        for bar, n in zip(bars, client_names):
            v = values.get((n, key))
            label = "failed" if v is None else ("%.0f" % v if v >= 100 else "%.3g" % v)
            ax.annotate(label, (bar.get_x() + bar.get_width() / 2, bar.get_height()),
                        ha="center", va="bottom", fontsize=7)
    for ax in flat[len(figures):]:
        ax.axis("off")
    fig.suptitle("vtftp against curl, lftp and Python ftplib (vsftpd on loopback)")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)
