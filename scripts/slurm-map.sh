#!/bin/sh
# Runs tavrix-map over a stack as a Slurm array job, one band of rows (or of z slices for a
# volume stack) per task, and joins the bands with tavrix-mapjoin in a job that waits for them.
#
#   scripts/slurm-map.sh STACK OUTDIR BANDS [tavrix-map options]
#
# The options are those of tavrix-map without -o, --rows, --slices and --threads, which the
# script sets. Each task takes all CPUs of a node (the smallest node of the partition, as sinfo
# reports it). Prints the ids of the array job and of the join job. TAVRIX_MAP and
# TAVRIX_MAPJOIN name the programs when they are not on PATH; sbatch options (partition, time,
# account) go in the usual SBATCH_* variables.
set -eu

usage() {
    echo "usage: $0 STACK OUTDIR BANDS [tavrix-map options]" >&2
    exit 2
}

# Inside the jobs: the array task fits its band, the join job joins.
if [ "${1-}" = --task ]; then
    shift
    stack=$1 outdir=$2 axis=$3 per=$4 total=$5
    shift 5
    from=$((SLURM_ARRAY_TASK_ID * per))
    to=$((from + per))
    [ "$to" -gt "$total" ] && to=$total
    exec "$TAVRIX_MAP" "$stack" "$@" "--$axis" "$from:$to" --threads "${SLURM_CPUS_PER_TASK:-1}" \
        -o "$outdir"
fi
if [ "${1-}" = --join ]; then
    exec "$TAVRIX_MAPJOIN" "$2"
fi

[ $# -ge 3 ] || usage
stack=$1 outdir=$2 bands=$3
shift 3
case $bands in
'' | *[!0-9]*) usage ;;
esac
[ "$bands" -ge 1 ] || usage

here=$(cd "$(dirname "$0")" && pwd)
self=$here/$(basename "$0")
find_program() { # name, variable's value
    if [ -n "$2" ]; then
        command -v "$2" || { echo "$0: $2 not found" >&2 && exit 1; }
    else
        command -v "$1" || { echo "$0: $1 not found on PATH (or set its TAVRIX_ variable)" >&2 && exit 1; }
    fi
}
TAVRIX_MAP=$(find_program tavrix-map "${TAVRIX_MAP-}")
TAVRIX_MAPJOIN=$(find_program tavrix-mapjoin "${TAVRIX_MAPJOIN-}")
export TAVRIX_MAP TAVRIX_MAPJOIN

# the stack's size, from its headers: WIDTH HEIGHT ENERGIES [SLICES]
size=$("$TAVRIX_MAP" "$stack" "$@" --print-size)
height=$(echo "$size" | cut -d' ' -f2)
slices=$(echo "$size" | cut -d' ' -s -f4)
if [ -n "$slices" ]; then
    axis=slices total=$slices
else
    axis=rows total=$height
fi
per=$(((total + bands - 1) / bands))
tasks=$(((total + per - 1) / per))

cpus=$(sinfo -h -o %c 2>/dev/null | tr -d '+' | sort -n | head -n 1)
case $cpus in
'' | *[!0-9]*) cpus=$(nproc) ;;
esac

mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
case $stack in
/*) ;;
*) stack=$(pwd)/$stack ;;
esac
array=$(sbatch --parsable --job-name=tavrix-map --array=0-$((tasks - 1)) --cpus-per-task="$cpus" \
    --output="$outdir/slurm-%A_%a.log" "$self" --task "$stack" "$outdir" "$axis" "$per" "$total" "$@")
array=${array%%;*}
join=$(sbatch --parsable --job-name=tavrix-mapjoin --dependency=afterok:"$array" \
    --output="$outdir/slurm-%j-join.log" "$self" --join "$outdir")
join=${join%%;*}
echo "array job $array ($tasks bands of $per $axis, $cpus CPUs each), join job $join"
