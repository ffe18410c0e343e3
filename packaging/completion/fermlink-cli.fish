# fish completion for fermlink-cli: commands, the options each command takes,
# image files for --file and check, folders for --bundle and --to, serial
# ports for --port, and for DEVICE the serial numbers of the units attached
# now (asked of the tool itself, "list --json").

# The words typed after the tool that are neither options nor an option's
# value: the command first, then its arguments.
function __fermlink_cli_positionals
    set -l words (commandline -opc)
    set -e words[1]
    set -l value_next 0
    for word in $words
        if test $value_next = 1
            set value_next 0
            continue
        end
        switch $word
            case --file --port --device --server --proxy --jobs -j --history --since --station --bundle --to
                set value_next 1
            case '-*'
            case '*'
                printf '%s\n' $word
        end
    end
end

function __fermlink_cli_needs_command
    set -l positionals (__fermlink_cli_positionals)
    not set -q positionals[1]
end

# True when the command typed is one of the arguments.
function __fermlink_cli_using
    set -l positionals (__fermlink_cli_positionals)
    set -q positionals[1]; and contains -- $positionals[1] $argv
end

# True when the command typed is one of the arguments and its one argument
# is still to come.
function __fermlink_cli_argument_of
    set -l positionals (__fermlink_cli_positionals)
    test (count $positionals) -eq 1; and contains -- $positionals[1] $argv
end

# DEVICE: info, latest and update name one, unless update --all or --port
# names the units.
function __fermlink_cli_needs_device
    __fermlink_cli_argument_of info latest update
    and not contains -- --all (commandline -opc)
    and not contains -- --port (commandline -opc)
end

# The serial numbers "list --json" reports. The tool is the one being
# completed, so a build tree's tool lists with its own platform.
function __fermlink_cli_serials
    set -l tool (string replace -r '^~' -- $HOME (commandline -opc)[1])
    $tool list --json 2>/dev/null | string match -ar '"serial":"[^"]+"' |
        string replace -r '^"serial":"(.*)"$' '$1'
end

# Serial ports as the system names them; other paths (a pseudo-terminal)
# complete as files.
function __fermlink_cli_ports
    set -l token (commandline -ct)
    # set takes a pattern that matches nothing; a command would fail on it.
    set -l ports /dev/ttyUSB* /dev/ttyACM* /dev/serial/by-id/*
    set ports (string match -- "$token*" $ports)
    if set -q ports[1]
        printf '%s\n' $ports
    else
        __fish_complete_path $token
    end
end

# Image files (*.bin) and the folders that may hold them.
function __fermlink_cli_images
    __fish_complete_path (commandline -ct) | string match -r -- '^[^\t]*(?:\.bin|/)(?:\t.*)?$'
end

function __fermlink_cli_folders
    __fish_complete_directories (commandline -ct) Folder
end

complete -c fermlink-cli -f

complete -c fermlink-cli -n __fermlink_cli_needs_command -s h -l help -d 'Show the help'
complete -c fermlink-cli -n __fermlink_cli_needs_command -s v -l version -d 'Show the version of the tool'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a list -d 'The attached devices'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a info -d 'Put the device into its bootloader and show what it reports'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a check -d 'Check an image file and whether it fits a device'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a latest -d 'The version the firmware service offers'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a fetch -d 'Write the newest images into a bundle folder'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a update -d 'Write an image into the device'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a station -d 'Update every unit as it is plugged in'
complete -c fermlink-cli -n __fermlink_cli_needs_command -a history -d 'The recorded update attempts'

# Arguments after the command.
complete -c fermlink-cli -n __fermlink_cli_needs_device -a '(__fermlink_cli_serials)' -d 'Serial number'
complete -c fermlink-cli -n '__fermlink_cli_argument_of check' -a '(__fermlink_cli_images)'

# Each option with the commands that take it.
complete -c fermlink-cli -n '__fermlink_cli_using list info check latest fetch update station history' \
    -l json -d 'Print JSON, one object a line'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -s q -l quiet -d 'Print only errors and the summary'
complete -c fermlink-cli -n '__fermlink_cli_using info check latest update station' \
    -l port -x -a '(__fermlink_cli_ports)' -d 'The serial device on this port'
complete -c fermlink-cli -n '__fermlink_cli_using check' \
    -l device -x -a '(__fermlink_cli_serials)' -d 'Also check the image against this device'
complete -c fermlink-cli -n '__fermlink_cli_using latest fetch update station' \
    -l server -x -a 'https:// http://' -d 'The firmware service'
complete -c fermlink-cli -n '__fermlink_cli_using latest fetch update station' \
    -l proxy -x -a 'http:// none' -d 'The HTTP proxy to the firmware service, or none'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -l file -x -a '(__fermlink_cli_images)' -d 'The image file'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -l latest -d 'The latest image the firmware service offers'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -l bundle -x -a '(__fermlink_cli_folders)' -d 'The bundle folder'
complete -c fermlink-cli -n '__fermlink_cli_using fetch' \
    -l to -x -a '(__fermlink_cli_folders)' -d 'The bundle folder the images are written into'
complete -c fermlink-cli -n '__fermlink_cli_using fetch' \
    -l attached -d 'The images for the attached units'
complete -c fermlink-cli -n '__fermlink_cli_using update' \
    -s y -l yes -d 'Do not ask before writing'
complete -c fermlink-cli -n '__fermlink_cli_using update' \
    -l all -d 'Every attached device the image fits'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -s j -l jobs -x -a '1 2 3 4' -d 'Units updated at once'
complete -c fermlink-cli -n '__fermlink_cli_using update station' \
    -l force -d 'Also write units that already run the offered version'
complete -c fermlink-cli -n '__fermlink_cli_using update station history' \
    -l history -x -a 'postgresql://' -d 'The shared history database'
complete -c fermlink-cli -n '__fermlink_cli_using history' \
    -l csv -d 'Print CSV with a header line'
complete -c fermlink-cli -n '__fermlink_cli_using history' \
    -l since -x -d 'The attempts from this date on (YYYY-MM-DD)'
complete -c fermlink-cli -n '__fermlink_cli_using history' \
    -l station -x -d 'The attempts of this station'
complete -c fermlink-cli -n '__fermlink_cli_using history' \
    -l failed -d 'Only the attempts that failed or did not finish'
complete -c fermlink-cli -n '__fermlink_cli_using history' \
    -l local -d "This station's own history, not the shared one"
