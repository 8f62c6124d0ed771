/*
 * The controls host API: what a controls extension offers the system that
 * shows its control. An extension is a shared library exporting one entry
 * point, corvane_controls_extension_v1, which returns a table of its control
 * widget, its entity query, its value provider and its intents. The host
 * checks api_version and size before using anything else in the table.
 *
 * Texts carry their length, so an identifier with a NUL byte inside survives
 * the trip from the hub to a press intact. Texts the extension returns are
 * NUL-terminated as well.
 *
 * Every operation returns a result that the host gives back through release();
 * NULL only when not even a failure could be allocated.
 * The extension raises no exception and aborts nothing across this boundary:
 * a failure is a result with ok == 0 and its text in error.
 */
#ifndef CORVANE_CONTROLS_HOST_API_H
#define CORVANE_CONTROLS_HOST_API_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CORVANE_CONTROLS_API_VERSION 1u
#define CORVANE_CONTROLS_ENTRY_POINT "corvane_controls_extension_v1"

typedef struct CorvaneControlsText {
    const char* data; /* may be NULL only when size is 0 */
    size_t size;
} CorvaneControlsText;

/* One quick control: the entity the system offers, stores and runs. */
typedef struct CorvaneControlsEntity {
    CorvaneControlsText id;
    CorvaneControlsText label; /* the entity's title */
    int has_icon;              /* 0: no icon (the entity has no image) */
    CorvaneControlsText icon;  /* a symbol name, when has_icon */
    int placeholder;           /* made by the value provider; stands for no item */
} CorvaneControlsEntity;

typedef struct CorvaneControlsResult {
    int ok;                    /* 1: success; 0: failure, see error */
    CorvaneControlsText error; /* the failure's text, for the user */
    /* Entities: the query's answer, or the value's one control. */
    size_t entity_count;
    const CorvaneControlsEntity* entities;
    /* The control button for a value: its label's title and system image. */
    int has_button;
    CorvaneControlsText button_title;
    CorvaneControlsText button_system_image;
} CorvaneControlsResult;

typedef struct CorvaneControlsExtensionV1 {
    uint32_t api_version; /* CORVANE_CONTROLS_API_VERSION */
    uint32_t size;        /* sizeof(CorvaneControlsExtensionV1) as built */

    /* The control widget. */
    const char* kind;
    const char* display_name;
    const char* description;
    const char* configuration_intent_title; /* the configuration intent */
    const char* run_intent_title;           /* the button's action */
    const char* control_parameter_title;    /* the intents' one parameter */
    const char* entity_type_name;
    const char* default_symbol; /* the button's image for a control without icon */

    /* The entity query. */
    CorvaneControlsResult* (*entities_for)(const CorvaneControlsText* ids, size_t count);
    CorvaneControlsResult* (*suggested_entities)(void);

    /* The value provider. `configured` is the configuration intent's control,
       NULL when none is chosen. The value's control is entities[0]. */
    CorvaneControlsResult* (*preview_value)(const CorvaneControlsEntity* configured);
    CorvaneControlsResult* (*current_value)(const CorvaneControlsEntity* configured);

     /* The intents. run_intent is what the control's button performs. */
    CorvaneControlsResult* (*run_intent)(const CorvaneControlsEntity* control);
    CorvaneControlsResult* (*select_intent)(const CorvaneControlsEntity* control);

    void (*release)(CorvaneControlsResult* result);
} CorvaneControlsExtensionV1;

typedef const CorvaneControlsExtensionV1* (*CorvaneControlsEntryPointV1)(void);

#ifdef __cplusplus
}
#endif

#endif /* CORVANE_CONTROLS_HOST_API_H */
