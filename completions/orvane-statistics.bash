# bash completion for orvane-statistics. A static list: it never runs the program, whose first
# step asks the control panel's helper whether KAPs are on.

_orvane_statistics() {
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}
    if ((COMP_CWORD >= 2)) && [[ $prev == = ]]; then
        prev=${COMP_WORDS[COMP_CWORD-2]}
    fi

    local options="--json --by-usage --percentage --by-fault --threshold --server-id --from --to
        --period --limit --show --order-by --id --time-unit --for-reseller --format --output
        --compare --verbose --help --version"
    local columns="cpu ep vmem pmem nproc io iops mysql all"
    local resources="cpu io iops ep nproc pmem vmem"

    case $prev in
        --show)
            # One column after the last comma of the word, of those not chosen yet; "all" only
            # alone.
            local done_part= last=$cur
            if [[ $cur == *,* ]]; then
                done_part=${cur%,*},
                last=${cur##*,}
            fi
            local column offered=
            for column in $columns; do
                [[ ",$done_part" == *",$column,"* ]] && continue
                [[ $column == all && -n $done_part ]] && continue
                offered+=" $column"
            done
            COMPREPLY=()
            for column in $(compgen -W "$offered" -- "$last"); do
                COMPREPLY+=("$done_part$column")
            done
            [[ ${#COMPREPLY[@]} -eq 1 ]] && compopt -o nospace 2>/dev/null
            return
            ;;
        -o | --order-by)
            COMPREPLY=($(compgen -W "any_faults cpu mysql_cpu io mysql_io iops ep nproc pmem vmem
                cpu_faults io_faults iops_faults ep_faults nproc_faults pmem_faults
                vmem_faults cpu_peak io_peak iops_peak ep_peak nproc_peak pmem_peak
                vmem_peak" -- "$cur"))
            return
            ;;
        --by-fault)
            COMPREPLY=($(compgen -W "any $resources" -- "$cur"))
            return
            ;;
        --by-usage)
            COMPREPLY=($(compgen -W "cpu mysql_cpu io mysql_io iops ep nproc pmem vmem" -- "$cur"))
            return
            ;;
        --time-unit)
            COMPREPLY=($(compgen -W "1m 5m 15m 30m 1h 1d dynamic" -- "$cur"))
            return
            ;;
        --period)
            COMPREPLY=($(compgen -W "10m 1h 4h 1d 2d 7d today yesterday" -- "$cur"))
            return
            ;;
        --id)
            # The accounts' user ids, from the password database (1000 and above, not the
            # overflow id 65534): the program is not run.
            local ids
            ids=$(getent passwd 2>/dev/null | awk -F: '$3 >= 1000 && $3 < 65534 { print $3 }')
            COMPREPLY=($(compgen -W "$ids" -- "$cur"))
            return
            ;;
        --compare)
            # Its shift is optional: an option may follow instead.
            if [[ $cur != -* ]]; then
                COMPREPLY=($(compgen -W "1d 7d 30d" -- "$cur"))
                return
            fi
            ;;
        --format)
            COMPREPLY=($(compgen -W "table csv tsv svg openmetrics" -- "$cur"))
            return
            ;;
        --output)
            COMPREPLY=($(compgen -f -- "$cur"))
            return
            ;;
        -r | --for-reseller)
            COMPREPLY=($(compgen -u -- "$cur"))
            return
            ;;
        -f | --from | -t | --to | --id | --limit | --percentage | --threshold | --server-id)
            # A value of the caller's own.
            COMPREPLY=()
            return
            ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$options" -- "$cur"))
    fi
}

complete -F _orvane_statistics orvane-statistics
