#!/usr/bin/env bash
# Prints how many compile jobs fit this machine: one per core, but no more than one per
# GB_PER_JOB (default 2.5) of available memory, since the heavy template translation units
# take about 2 GB each (more under the sanitizers).
per_job_mb=$(awk -v g="${GB_PER_JOB:-2.5}" 'BEGIN { print int(g * 1024) }')
avail_mb=$(awk '/MemAvailable/ { print int($2 / 1024) }' /proc/meminfo 2>/dev/null || echo 0)
cores=$(nproc)
by_memory=$(( avail_mb / per_job_mb ))
[ "$by_memory" -lt 1 ] && by_memory=1
echo $(( cores < by_memory ? cores : by_memory ))
